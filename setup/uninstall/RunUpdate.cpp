/*
 * Removes an installation on a worker thread in four steps: the folder, the install record, the
 * uninstall entry and the menu entry. A failed step does not stop the later ones; the results are
 * combined at the end. Each progress or message report is posted through the hand-over, and the
 * worker sleeps until it has been handled, so at most one such report is under way. The flag and
 * condition variable for that wait are shared between the two threads under one mutex.
 */
#include "setup/uninstall/RunUpdate.h"

#include "setup/common/FileRemover.h"
#include "setup/common/InstallLog.h"
#include "setup/uninstall/uninstall_velmar.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

// The record is copied and its path is worked out here, so run() needs neither the file it deletes
// nor the environment.
RunUpdate::RunUpdate(uninstall_velmar *window, const InstallLayout &layout, const InstallRecord &record,
                     FileRemover::Sleeper sleeper)
    : m_root(normalizePath(record.installLocation)), m_record(record),
      m_recordPath(layout.recordPath()), m_sleeper(std::move(sleeper))
{
    // The reports run on the window thread (see the hand-over), so these are direct calls.
    connect(this, &RunUpdate::sigPro, window, &uninstall_velmar::slotPro, Qt::DirectConnection);
    connect(this, &RunUpdate::setInfo, window, &uninstall_velmar::slotSetInfo, Qt::DirectConnection);
}

RunUpdate::~RunUpdate()
{
    // The worker uses this object's members, so they must stay until run() has returned.
    wait();
}

// The steps in run() join without gaps: 0+70, 70+10, 80+10 and 90+10 end at 100. A changed span
// means moving the bases after it.
void RunUpdate::setStep(int base, int span)
{
    m_base = base;
    m_span = span;
}

bool RunUpdate::removeFile(const QString &path)
{
    // A file that is already gone counts as removed, so a repeated uninstall can succeed.
    // FileRemover is tried only after other errors.
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
        return true;
    return FileRemover(m_sleeper).forceDeleteFile(path);
}

// Has to come before the post: clearing the flag afterwards could wipe out a report already
// handled, and the worker would wait forever.
void RunUpdate::beginReport()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_done = false;
}

void RunUpdate::waitForReport()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers a report handled before the wait begins, as well as spurious wake-ups.
    m_handled.wait(lock, [this] { return m_done; });
}

void RunUpdate::reportHandled()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_done = true;
    m_handled.notify_all();
}

void RunUpdate::reportProgress(int allCount, int nowcount, const QString &file)
{
    beginReport();
    // The values are copied into the closure. The direct connection means the slot has returned
    // before reportHandled() wakes the worker; a queued one would wake it too early.
    m_handOver.post([this, allCount, nowcount, file] {
        emit sigPro(allCount, nowcount, file);
        reportHandled();
    });
    waitForReport();
}

void RunUpdate::reportInfo(const QString &title, const QString &text, int grade, bool hideCancel, int focus)
{
    beginReport();
    m_handOver.post([this, title, text, grade, hideCancel, focus] {
        emit setInfo(title, text, grade, hideCancel, focus);
        reportHandled();
    });
    waitForReport();
}

void RunUpdate::run()
{
    // Files: the whole installation folder (the running program included: Linux removes a
    // running program's file, the program keeps running).
    setStep(0, 70);
    FileRemover remover(m_sleeper);
    remover.setProgress([this](int64_t total, int64_t done, const QString &file) {
        // The counts are 64-bit but the signal carries int: 3000000000 is passed on as 2147483647
        // instead of wrapping to a negative number.
        reportProgress(int(qMin<int64_t>(total, INT_MAX)), int(qMin<int64_t>(done, INT_MAX)), file);
    });
    const bool filesRemoved = remover.deleteDirectory(m_root);
    writeInstallLog((filesRemoved ? QStringLiteral("清理文件成功-") : QStringLiteral("清理文件失败-")) + m_root);
    if (filesRemoved)
        reportProgress(100, 100, QStringLiteral("清理文件成功"));

    // The install record, and its folder when nothing else is left in it.
    setStep(70, 10);
    const bool recordRemoved = removeFile(m_recordPath);
    ::rmdir(QFile::encodeName(QFileInfo(m_recordPath).absolutePath()).constData());
    writeInstallLog((recordRemoved ? QStringLiteral("清理注册表成功-") : QStringLiteral("清理注册表失败-"))
                    + m_recordPath);
    if (recordRemoved)
        reportProgress(100, 100, QStringLiteral("清理注册表成功"));

    setStep(80, 10);
    const bool uninstallEntryRemoved = removeFile(m_record.uninstallEntry);
    writeInstallLog((uninstallEntryRemoved ? QStringLiteral("清理卸载表成功-")
                                           : QStringLiteral("清理卸载表失败-"))
                    + m_record.uninstallEntry);
    if (uninstallEntryRemoved)
        reportProgress(100, 100, QStringLiteral("清理卸载表成功"));

    // The menu entry that starts the client (the shortcut).
    setStep(90, 10);
    const bool shortcutRemoved = removeFile(m_record.menuEntry);
    // Only this failure is reported through setInfo; the three earlier steps write theirs to the
    // install log.
    if (!shortcutRemoved)
        reportInfo(QStringLiteral("卸载提示"), QStringLiteral("清理快捷方式失败"), 1, true, 0);
    else
        reportProgress(100, 100, QStringLiteral("清理快捷方式成功"));

    // Every step decides: an installation left half in place is no success.
    const bool success = filesRemoved && recordRemoved && uninstallEntryRemoved && shortcutRemoved;
    if (success)
        reportProgress(100, 100, QStringLiteral("文件已清除"));
    // Posted without a wait, so run() can return at once. If the worker waited here, a receiver
    // that joins the thread would block against it.
    m_handOver.post([this, success] { emit sigRunOver(success); });
}
