// Deleting an installation-sized tree: the setup tools' deletion (links never followed, every
// file counted first, a progress report per file) beside `rm -rf` of a twin tree.
// Goal: within 1.5 times rm -rf.
#include "setup/common/FileRemover.h"
#include "setup/common/InstallLog.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const int kFolders = 200;
const int kFilesPerFolder = 100;  // 20,000 files
const int kRounds = 5;

// Results of mkdir are not checked, so a folder that already exists is simply reused, and a file
// that can't be opened is left out without stopping the run. Called twice per round to build two
// trees of the same shape.
void makeTree(const std::string &root)
{
    ::mkdir(root.c_str(), 0755);
    for (int d = 0; d < kFolders; ++d) {
        const std::string folder = root + "/dir" + std::to_string(d);
        ::mkdir(folder.c_str(), 0755);
        for (int f = 0; f < kFilesPerFolder; ++f) {
            const std::string file = folder + "/file" + std::to_string(f) + ".dat";
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                (void)::write(fd, "velmar", 6);
                ::close(fd);
            }
        }
    }
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The time covers fork, exec, the deletion and the wait for the child's exit, so starting the rm
// process counts as part of its cost.
double timeRmRf(const std::string &root)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    // execlp returns only when it fails. _exit then ends the child without flushing the stdio text
    // it inherited, which would otherwise be printed twice.
    if (pid == 0) {
        ::execlp("rm", "rm", "-rf", "--", root.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return millisecondsSince(start);
}

// Setting up the remover stays outside the timing; the progress calls are inside it. *reports is
// added to, not reset, so the caller passes in zero.
double timeVelmar(const std::string &root, long long *reports)
{
    FileRemover remover;
    remover.setProgress([reports](int64_t, int64_t, const QString &) { ++*reports; });
    const auto start = std::chrono::steady_clock::now();
    remover.deleteDirectory(QString::fromStdString(root));
    return millisecondsSince(start);
}

double median(std::vector<double> values)
{
    // The vector came by value, so sorting leaves the caller's round order alone. Five values give
    // index 2, the third smallest; an empty vector is not allowed here.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    InstallLog::setInstallLogPath(QString());  // no log lines in the timing
    char pattern[] = "/tmp/delete-bench-XXXXXX";
    // mkdtemp fills in pattern itself and returns it, so base may point into that array. A
    // directory given as an argument must exist already, since makeTree creates just the last
    // level.
    const char *base = argc > 1 ? argv[1] : ::mkdtemp(pattern);
    if (!base)
        return 1;
    const std::string ours = std::string(base) + "/velmar";
    const std::string twin = std::string(base) + "/twin";

    std::printf("Deleting %d files in %d folders (median of %d rounds)\n\n",
                kFolders * kFilesPerFolder, kFolders, kRounds);
    std::printf("%-6s %22s %12s %8s\n", "round", "velmar+progress (ms)", "rm -rf (ms)", "ratio");
    std::vector<double> velmarTimes, rmTimes;
    for (int round = 1; round <= kRounds; ++round) {
        makeTree(ours);
        // Both trees exist before the sync below, so that writing them to disk does not fall into
        // either timing.
        makeTree(twin);
        ::sync();
        long long reports = 0;
        // Alternate the order so that neither side always meets a warmer cache.
        double v, r;
        if (round % 2) {
            v = timeVelmar(ours, &reports);
            r = timeRmRf(twin);
        } else {
            r = timeRmRf(twin);
            v = timeVelmar(ours, &reports);
        }
        velmarTimes.push_back(v);
        rmTimes.push_back(r);
        // A full round brings 200 * 100 = 20,000 reports; with another number the row is flagged
        // but its time still counts.
        std::printf("%-6d %22.1f %12.1f %8.2f%s\n", round, v, r, v / r,
                    reports == kFolders * kFilesPerFolder ? "" : "  (missing progress reports)");
    }
    // Ratio of the two medians, not the median of the printed ratios, so it can differ from every
    // row above.
    const double ratio = median(velmarTimes) / median(rmTimes);
    std::printf("%-6s %22.1f %12.1f %8.2f  goal <= 1.50: %s\n", "median", median(velmarTimes),
                median(rmTimes), ratio, ratio <= 1.5 ? "met" : "NOT met");
    // Only the directory made by mkdtemp is removed, and rmdir succeeds only if both trees are
    // gone.
    if (argc <= 1)
        ::rmdir(base);
    return 0;
}
