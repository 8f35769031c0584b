/*
 * Deletes real folder trees under /tmp and checks what goes, what stays and what the callbacks
 * report. The fixture builds a "tree" to delete and an "outside" folder that links in the tree
 * point to; any change outside means that a link was followed. fillTree() adds the harder cases,
 * and the expected count of 7 in the tests comes from it. Results are read from the return value,
 * the progress and failure callbacks, and the file system itself.
 */
#include "platform/SafeDeleter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A throwaway folder holding "tree" (what is deleted) and "outside" (what links point to).
class SafeDeleterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp() replaces the X characters in place with the name it
        // made.
        char pattern[] = "/tmp/safedeleter-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        tree = m_root + "/tree";
        outside = m_root + "/outside";
        ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
        write(outside + "/kept.txt", "outside", 0644);
        write(outside + "/secret", "read only", 0400);
    }
    void TearDown() override
    {
        // Folders without write permission would stop rm from removing their entries, so the
        // owner's rights are restored first. This matters when a test ends before the tree is
        // gone.
        const std::string command = "chmod -R u+rwx '" + m_root + "' && rm -rf '" + m_root + "'";
        (void)std::system(command.c_str());
    }

    static void write(const std::string &path, const std::string &text, mode_t mode)
    {
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the mode is changed, possibly to read only.
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
    }
    // lstat() looks at the link itself, so a link counts as existing whatever it points to.
    static bool exists(const std::string &path)
    {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    }
    // A missing path gives 0, which differs from the modes expected by the callers, so a vanished
    // file fails those checks too.
    static mode_t modeOf(const std::string &path)
    {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    // 7 files: 3 plain (one read only), 2 links, 2 in a folder without write permission.
    void fillTree()
    {
        write(tree + "/a.txt", "a", 0644);
        write(tree + "/readonly.txt", "r", 0400);
        ASSERT_EQ(::mkdir((tree + "/sub").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((tree + "/sub/deeper").c_str(), 0755), 0);
        write(tree + "/sub/deeper/b.txt", "b", 0644);
        // Following this link would delete the files in the outside folder.
        ASSERT_EQ(::symlink(outside.c_str(), (tree + "/sub/folder-link").c_str()), 0);
        // The target is read only: a deleter that made files writable through this path would
        // change the target's mode from 0400.
        ASSERT_EQ(::symlink((outside + "/secret").c_str(), (tree + "/file-link").c_str()), 0);
        // Created writable so that the two files can be put in; the write permission is taken away
        // only afterwards.
        ASSERT_EQ(::mkdir((tree + "/locked").c_str(), 0755), 0);
        write(tree + "/locked/c.txt", "c", 0644);
        write(tree + "/locked/d.txt", "d", 0644);
        ::chmod((tree + "/locked").c_str(), 0500);
    }
    void expectOutsideUntouched()
    {
        EXPECT_TRUE(exists(outside + "/kept.txt"));
        EXPECT_TRUE(exists(outside + "/secret"));
        EXPECT_EQ(modeOf(outside), 0755u);
        EXPECT_EQ(modeOf(outside + "/kept.txt"), 0644u);
        EXPECT_EQ(modeOf(outside + "/secret"), 0400u) << "a linked file's mode was changed";
    }

    std::string tree;
    std::string outside;

private:
    std::string m_root;
};

struct Report
{
    uint64_t total;
    uint64_t done;
    std::string path;
};

TEST_F(SafeDeleterTest, TreeGoesWithoutFollowingLinksAndProgressCountsEveryFileFirst)
{
    fillTree();
    EXPECT_EQ(SafeDeleter::countFiles(tree), 7u);

    SafeDeleter deleter;
    std::vector<Report> reports;
    std::vector<std::string> failures;
    deleter.setProgressCallback([&](uint64_t total, uint64_t done, const std::string &path) {
        reports.push_back({total, done, path});
    });
    deleter.setFailureCallback(
        [&](const std::string &path, bool, int) { failures.push_back(path); });

    EXPECT_TRUE(deleter.removeTree(tree));
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_FALSE(exists(tree));
    expectOutsideUntouched();

    // The total is known from the first report on (not from one folder's listing), the count
    // rises by one per file and ends at the total.
    ASSERT_EQ(reports.size(), 7u);
    std::set<std::string> paths;
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].total, 7u);
        // The count already includes the file being reported: the first report says 1 and the last
        // 7, equal to the total.
        EXPECT_EQ(reports[i].done, i + 1);
        paths.insert(reports[i].path);
    }
    // The link to a folder is reported once under its own path, like a file.
    EXPECT_EQ(paths.count(tree + "/sub/folder-link"), 1u);
    EXPECT_EQ(paths.count(tree + "/locked/d.txt"), 1u);
}

TEST_F(SafeDeleterTest, ALinkAtTheTopIsRemovedAsALink)
{
    const std::string link = tree + "/to-outside";
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);

    SafeDeleter deleter;
    // Emptying "a folder" that is a link refuses and touches nothing behind it.
    EXPECT_FALSE(deleter.removeContents(link));
    EXPECT_TRUE(exists(link));
    expectOutsideUntouched();

    EXPECT_EQ(SafeDeleter::countFiles(link), 1u);
    // With a trailing slash the system would resolve the path to the folder behind the link, so
    // the slash must not decide what is removed.
    EXPECT_TRUE(deleter.removeTree(link + "/"));
    EXPECT_FALSE(exists(link));
    expectOutsideUntouched();
}

TEST_F(SafeDeleterTest, ContentsGoAndTheFolderStays)
{
    fillTree();
    SafeDeleter deleter;
    EXPECT_TRUE(deleter.removeContents(tree));
    EXPECT_TRUE(exists(tree));
    EXPECT_EQ(SafeDeleter::countFiles(tree), 0u);
    // Both counters keep their values after the call; the folder that stays is not counted.
    EXPECT_EQ(deleter.total(), 7u);
    EXPECT_EQ(deleter.done(), 7u);
    expectOutsideUntouched();
}

TEST_F(SafeDeleterTest, MissingAndUnusablePaths)
{
    SafeDeleter deleter;
    int failures = 0;
    deleter.setFailureCallback([&](const std::string &, bool, int) { ++failures; });
    // A path that is already gone counts as removed, even if its parent is missing too, and no
    // failure is reported.
    EXPECT_TRUE(deleter.removeTree(tree + "/missing"));
    EXPECT_TRUE(deleter.removeTree(tree + "/missing/below"));
    EXPECT_EQ(SafeDeleter::countFiles(tree + "/missing"), 0u);
    EXPECT_EQ(failures, 0);

    // Unlike removeTree(), removeContents() needs its folder to exist. The two refused calls
    // report one failure each, which makes the 2 below.
    EXPECT_FALSE(deleter.removeTree("/"));
    EXPECT_FALSE(deleter.removeContents(tree + "/missing"));
    EXPECT_EQ(failures, 2);
    EXPECT_TRUE(exists(tree));
}

} // namespace
