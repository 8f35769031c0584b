#ifndef SETUP_UNINSTALL_UNINSTALL_VELMAR_H
#define SETUP_UNINSTALL_UNINSTALL_VELMAR_H

#include "setup/common/FileRemover.h"
#include "setup/common/InstallLayout.h"

#include <QMainWindow>
#include <QPoint>

#include <memory>

namespace Ui {
class uninstall_velmarClass;
}
class QTimer;
class RunUpdate;

// The uninstaller's window: a progress page while the worker removes the installation, then
// a success page (or, after a failure, it closes itself two seconds later).
class uninstall_velmar : public QMainWindow
{
    Q_OBJECT

public:
    explicit uninstall_velmar(const InstallLayout &layout, QWidget *parent = nullptr);
    ~uninstall_velmar() override;

    // Reads and checks the install record and schedules the worker (three seconds later; at
    // once when unattended). False, after telling the user, when there is nothing of ours to
    // remove.
    bool startUninstall();
    // What the worker reported at its end; false while it has not ended.
    bool succeeded() const { return m_succeeded; }
    bool isRunning() const { return m_running; }

    void setProgress(int maximum, int value, const QString &text);
    // How the worker pauses between attempts of a forced deletion (tests count instead).
    void setSleeper(FileRemover::Sleeper sleeper) { m_sleeper = std::move(sleeper); }

signals:
    // Each progress shown (also when only the text changes).
    void progressShown(int value, const QString &text);

public slots:
    void slotStart();
    void slotClose();
    void slotRunOver(bool bSuc);
    void slotPro(int allCount, int nowcount, QString sFile);
    void slotSetInfo(QString title, QString text, int grade, bool hideCancel, int focus);

private:
    std::unique_ptr<Ui::uninstall_velmarClass> m_ui;
    InstallLayout m_layout;
    RunUpdate *m_worker = nullptr;
    QTimer *m_closeTimer = nullptr;
    QTimer *m_startTimer = nullptr;
    QString m_installLocation;
    FileRemover::Sleeper m_sleeper = &FileRemover::realSleeper;
    bool m_running = false;
    bool m_succeeded = false;
};

#endif
