#ifndef SETUP_COMMON_FILEREMOVER_H
#define SETUP_COMMON_FILEREMOVER_H

#include <QString>

#include <cstdint>
#include <functional>

// The setup tools' deletions, each step written to the install log. Links are never
// followed (see platform/SafeDeleter). Linux removes a file even while it is open or running,
// so nothing waits for a program to end; a file that resists is tried again after pauses.
class FileRemover
{
public:
    // Pauses the caller for the given milliseconds; tests pass one that only counts.
    using Sleeper = std::function<void(int milliseconds)>;
    // total files of the folder (counted before anything is removed), files removed so far,
    // and the removed file's name.
    using Progress = std::function<void(int64_t total, int64_t done, const QString &file)>;

    static const int kAttempts = 6;
    static const int kPauseMs = 1500;

    explicit FileRemover(Sleeper sleeper = realSleeper);
    static void realSleeper(int milliseconds);

    void setProgress(Progress progress) { m_progress = std::move(progress); }

    // Removes the file (or link) with up to six attempts, pausing after each of the first five
    // that leave it in place. A file that is already gone counts as removed.
    bool forceDeleteFile(const QString &path);

    // Removes the folder and everything in it, reporting each removed file. A folder that
    // does not exist counts as removed. A link at the path is removed as a link.
    bool deleteDirectory(const QString &path);

private:
    Sleeper m_sleeper;
    Progress m_progress;
};

// The path with doubled "/" collapsed and a trailing "/" dropped ("/" stays "/").
QString normalizePath(const QString &path);

#endif
