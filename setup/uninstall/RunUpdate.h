#ifndef SETUP_UNINSTALL_RUNUPDATE_H
#define SETUP_UNINSTALL_RUNUPDATE_H

#include "platform/GuiHandOver.h"
#include "setup/common/FileRemover.h"
#include "setup/uninstall/InstallRecord.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

class uninstall_velmar;

// The uninstaller's worker thread: removes the installation folder, the install record, the
// uninstall entry and the menu entry, in that order, each step going on after a failure of
// the one before. Every report reaches the window thread as a copy, through a hand-over that
// ThreadSanitizer can follow (no Qt event crosses the threads): the signals below fire on the
// window thread. The worker waits until the window thread has handled each progress report
// and message. The result is true only when every step succeeded.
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
    // Emit a report and wait until the window thread has handled it.
    void reportProgress(int allCount, int nowcount, const QString &file);
    void reportInfo(const QString &title, const QString &text, int grade, bool hideCancel, int focus);
    void beginReport();
    void waitForReport();
    void reportHandled();
    // Removes one file of ours: plainly, else with the forced deletion. A missing file is fine.
    bool removeFile(const QString &path);

    QString m_root;
    InstallRecord m_record;
    QString m_recordPath;
    FileRemover::Sleeper m_sleeper;
    std::atomic<int> m_base{0};
    std::atomic<int> m_span{0};
    std::mutex m_mutex;
    std::condition_variable m_handled;
    bool m_done = false;
    // Last member: gone first, so that no report runs on a half-destroyed worker.
    GuiHandOver m_handOver;
};

#endif
