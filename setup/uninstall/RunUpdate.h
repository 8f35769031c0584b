#ifndef SETUP_UNINSTALL_RUNUPDATE_H
#define SETUP_UNINSTALL_RUNUPDATE_H

#include "setup/common/FileRemover.h"
#include "setup/uninstall/InstallRecord.h"

#include <QString>
#include <QThread>

#include <atomic>

class uninstall_velmar;

// The uninstaller's worker thread: removes the installation folder, the install record, the
// uninstall entry and the menu entry, in that order, each step going on after a failure of
// the one before. Every report reaches the window through a blocking queued connection: the
// worker waits while the window thread handles it. The result is true only when every step
// succeeded.
class RunUpdate : public QThread
{
    Q_OBJECT

public:
    RunUpdate(uninstall_velmar *window, const InstallLayout &layout, const InstallRecord &record,
              FileRemover::Sleeper sleeper = &FileRemover::realSleeper);
    ~RunUpdate() override;

    // The part of the progress bar that the current step fills: base .. base + span.
    int progressBase() const { return m_base; }
    int progressSpan() const { return m_span; }

signals:
    void sigRunOver(bool bSuc);
    void sigPro(int allCount, int nowcount, QString sFile);
    void setInfo(QString title_info, QString info, int grade, bool is_cancle_hidden, int ifocus);

protected:
    void run() override;

private:
    void setStep(int base, int span);
    // Removes one file of ours: plainly, else with the forced deletion. A missing file is fine.
    bool removeFile(const QString &path);

    uninstall_velmar *m_window;
    QString m_root;
    InstallRecord m_record;
    QString m_recordPath;
    FileRemover::Sleeper m_sleeper;
    std::atomic<int> m_base{0};
    std::atomic<int> m_span{0};
};

#endif
