#ifndef PLATFORM_SAFEDELETER_H
#define PLATFORM_SAFEDELETER_H

#include <cstdint>
#include <functional>
#include <string>

// Deletes files and folder trees without ever following a symbolic link: every step works on
// descriptors (openat with O_NOFOLLOW | O_DIRECTORY, fstatat with AT_SYMLINK_NOFOLLOW,
// unlinkat), so a link inside the tree is removed as a link and whatever it points to stays
// as it was. Nothing is changed by path; a folder of ours that lacks write permission is made
// writable through its own descriptor.
//
// Before deleting, the deleter counts every file of the tree (anything that is not a folder,
// links included); progress reports carry that total and the number removed so far.
// Deletion goes on after a failure, so as much as possible is removed.
class SafeDeleter
{
public:
    // After each removed file: the total counted first, the files removed so far (1 for the
    // first), and the removed file's path.
    using ProgressCallback = std::function<void(uint64_t total, uint64_t done, const std::string &path)>;
    // A folder (isFolder) or file that could not be removed, with the errno of the failure.
    using FailureCallback = std::function<void(const std::string &path, bool isFolder, int error)>;

    void setProgressCallback(ProgressCallback callback) { m_progress = std::move(callback); }
    void setFailureCallback(FailureCallback callback) { m_failure = std::move(callback); }

    // Number of files below the folder, links counted as files and not followed. A path that
    // is not a folder counts as one file; a missing path as none.
    static uint64_t countFiles(const std::string &path);

    // Removes what lies at path: a file or link is unlinked, a folder is emptied and removed.
    // True when nothing is left (a missing path included).
    bool removeTree(const std::string &path);
    // Empties the folder and keeps it. True when it is empty afterwards. False when the path
    // is not a folder (a link to a folder included).
    bool removeContents(const std::string &folder);

    uint64_t total() const { return m_total; }
    uint64_t done() const { return m_done; }

private:
    bool removeEntry(int parentFd, const std::string &name, const std::string &path);
    bool emptyFolder(int folderFd, const std::string &path);
    // 0 when removed (and reported), else the errno.
    int unlinkFile(int parentFd, const std::string &name, const std::string &path);
    void reportFailure(const std::string &path, bool isFolder, int error);

    ProgressCallback m_progress;
    FailureCallback m_failure;
    uint64_t m_total = 0;
    uint64_t m_done = 0;
};

#endif
