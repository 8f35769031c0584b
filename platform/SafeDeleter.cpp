/*
 * Removes files and folder trees by walking from one open folder to the next: a path is split into
 * parent and last name, the parent is opened, and everything below is reached by name relative to
 * a descriptor. The removing calls count the files for the progress total, then removeEntry and
 * emptyFolder call each other down the tree. Files end in unlinkFile, which advances the progress;
 * a folder goes after its contents. The counters and callbacks are shared by the whole walk.
 */
#include "platform/SafeDeleter.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// O_NOFOLLOW and O_DIRECTORY make the open fail on a link or a plain file, so a name that became a
// link after the listing is not entered.
const int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Entry
{
    std::string name;
    bool folder;  // as far as the listing knows; confirmed by fstatat when unknown
};

// Owns a descriptor and closes it on every way out; a negative one, from a failed open, is held
// but not closed. Copying is off because two owners would close the same number twice.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool isFolderAt(int parentFd, const char *name)
{
    struct stat st;
    return ::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The names in a folder (without "." and ".."), read completely before anything is removed.
bool listFolder(int folderFd, std::vector<Entry> *entries)
{
    // fdopendir takes over the descriptor and closedir closes it, so it gets a duplicate and
    // folderFd stays open. Both share one read position, hence the rewind: removeContents lists
    // the same folder twice, to count and to empty it.
    const int copy = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    DIR *dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return false;
    }
    ::rewinddir(dir);
    while (const dirent *d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..")
            continue;
        bool folder = d->d_type == DT_DIR;
        // Some file systems leave the type out of the listing; only then is a stat spent on the
        // entry.
        if (d->d_type == DT_UNKNOWN)
            folder = isFolderAt(folderFd, d->d_name);
        entries->push_back({name, folder});
    }
    ::closedir(dir);
    return true;
}

// A folder with two files and a sub-folder holding one link counts 3. Folders add nothing
// themselves, nor does one that cannot be opened or listed.
uint64_t countIn(int folderFd)
{
    std::vector<Entry> entries;
    if (!listFolder(folderFd, &entries))
        return 0;
    uint64_t count = 0;
    for (const Entry &entry : entries) {
        if (!entry.folder) {
            ++count;
            continue;
        }
        Descriptor child(::openat(folderFd, entry.name.c_str(), kFolderFlags));
        if (child.get() >= 0)
            count += countIn(child.get());
    }
    return count;
}

// The parent folder and last name of a path; false for "/" and empty paths.
bool splitPath(std::string path, std::string *parent, std::string *name)
{
    // A final slash would leave an empty last name. "/a/b//" splits into "/a" and "b", "/a" into
    // "/" and "a", and "a" into "." and "a".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty() || path == "/")
        return false;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *parent = ".";
        *name = path;
    } else {
        *parent = slash == 0 ? "/" : path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
    return *name != "." && *name != "..";
}

} // namespace

uint64_t SafeDeleter::countFiles(const std::string &path)
{
    std::string parent, name;
    if (!splitPath(path, &parent, &name))
        return 0;
    Descriptor parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parentFd.get() < 0)
        return 0;
    struct stat st;
    if (::fstatat(parentFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    if (!S_ISDIR(st.st_mode))
        return 1;
    Descriptor folder(::openat(parentFd.get(), name.c_str(), kFolderFlags));
    return folder.get() < 0 ? 0 : countIn(folder.get());
}

bool SafeDeleter::removeTree(const std::string &path)
{
    m_total = countFiles(path);
    m_done = 0;
    std::string parent, name;
    if (!splitPath(path, &parent, &name)) {
        reportFailure(path, true, EINVAL);
        return false;
    }
    Descriptor parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parentFd.get() < 0) {
        // Without a parent folder nothing can lie at path, which counts as success.
        if (errno == ENOENT)
            return true;
        reportFailure(path, true, errno);
        return false;
    }
    return removeEntry(parentFd.get(), name, path);
}

bool SafeDeleter::removeContents(const std::string &folder)
{
    m_done = 0;
    m_total = 0;
    Descriptor fd(::open(folder.c_str(), kFolderFlags));
    if (fd.get() < 0) {
        reportFailure(folder, true, errno);
        return false;
    }
    // Counting and emptying use one descriptor, so both work on the same folder even if its path
    // is renamed meanwhile.
    m_total = countIn(fd.get());
    return emptyFolder(fd.get(), folder);
}

bool SafeDeleter::removeEntry(int parentFd, const std::string &name, const std::string &path)
{
    if (!isFolderAt(parentFd, name.c_str())) {
        const int error = unlinkFile(parentFd, name, path);
        if (error == 0 || error == ENOENT)
            return true;
        if (error != EISDIR) {
            reportFailure(path, false, error);
            return false;
        }
        // Replaced by a folder since the listing: remove it as one.
    }

    bool emptied = false;
    {
        Descriptor fd(::openat(parentFd, name.c_str(), kFolderFlags));
        if (fd.get() < 0) {
            if (errno == ENOENT)
                return true;
            reportFailure(path, true, errno);
            return false;
        }
        emptied = emptyFolder(fd.get(), path);
    }
    if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return emptied;
    reportFailure(path, true, errno);
    return false;
}

bool SafeDeleter::emptyFolder(int folderFd, const std::string &path)
{
    // A folder of ours without write permission cannot lose its entries: give it the
    // permission through its descriptor (never by path, which a link could redirect).
    struct stat st;
    // Only the owner's write bit is added: 0555 becomes 0755. A failure here is not reported, as
    // the removals that needed the permission report their own.
    if (::fstat(folderFd, &st) == 0 && st.st_uid == ::geteuid() && !(st.st_mode & S_IWUSR))
        ::fchmod(folderFd, (st.st_mode & 07777) | S_IWUSR);

    std::vector<Entry> entries;
    if (!listFolder(folderFd, &entries)) {
        reportFailure(path, true, errno);
        return false;
    }
    bool ok = true;
    for (const Entry &entry : entries) {
        // The joined path serves the reports alone; the removal goes by folderFd and the entry's
        // name.
        const std::string child = path == "/" ? "/" + entry.name : path + "/" + entry.name;
        if (!entry.folder) {
            // The common case: no stat needed, the listing said it is not a folder.
            const int error = unlinkFile(folderFd, entry.name, child);
            if (error == 0 || error == ENOENT)
                continue;
        }
        // The call stands before ok so that it runs even after an earlier failure. A failed unlink
        // above also comes here, still unreported; removeEntry tries again and reports it.
        ok = removeEntry(folderFd, entry.name, child) && ok;
    }
    return ok;
}

int SafeDeleter::unlinkFile(int parentFd, const std::string &name, const std::string &path)
{
    if (::unlinkat(parentFd, name.c_str(), 0) != 0)
        return errno;
    ++m_done;
    if (m_progress)
        m_progress(m_total, m_done, path);
    return 0;
}

void SafeDeleter::reportFailure(const std::string &path, bool isFolder, int error)
{
    if (m_failure)
        m_failure(path, isFolder, error);
}
