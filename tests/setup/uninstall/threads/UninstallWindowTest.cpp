// The uninstaller's window with its worker thread in this process, over a made-up
// installation in a throwaway HOME.
#include "setup/uninstall/uninstall_velmar.h"

#include "setup/common/InstallLog.h"
#include "setup/common/MsgBox.h"
#include "support/TempEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <vector>

namespace {

// lstat does not follow links, so a link whose target is gone still counts as present and would be
// noticed as a leftover.
bool exists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Creates the missing parent folders first, so callers can name a path several levels deep. A
// failed ASSERT_TRUE leaves this helper alone: the test is marked as failed, but the caller goes
// on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

class UninstallWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // QApplication keeps references to argc and argv, so they must live as long as it does. A
        // process can hold just one application object, so the first test creates it and the later
        // ones reuse it.
        static int argc = 1;
        static char name[] = "uninstall_threads_tests";
        static char *argv[] = {name, nullptr};
        static QApplication *app = new QApplication(argc, argv);
        (void)app;

        // Set before the layout is built, so that what is derived from these variables lies in the
        // temporary folder and not in the real home.
        env.set("HOME", env.path() + "/home");
        env.set("XDG_CONFIG_HOME", env.path() + "/home/.config");
        env.set("XDG_DATA_HOME", env.path() + "/home/.local/share");
        env.set("XDG_STATE_HOME", env.path() + "/home/.local/state");
        prefix = env.path() + "/home/.local/opt/velmar";
        // 3 folders of 40 files each, and the programs.
        for (int folder = 0; folder < 3; ++folder)
            for (int i = 0; i < 40; ++i)
                writeFile(QStringLiteral("%1/Pages/f%2/page%3.html").arg(prefix).arg(folder).arg(i), "x");
        writeFile(prefix + "/bin/velmar", "program");
        writeFile(prefix + "/bin/uninstall_velmar", "program");

        InstallLayout layout(prefix);
        applications = layout.applicationsFolder();
        // The record names the prefix and both desktop entries by full path, and the entries are
        // then written at those same paths.
        writeFile(layout.recordPath(), ("[velmar]\nInstallLocation=" + prefix + "\nMenuEntry=" + applications
                                        + "/velmar.desktop\nUninstallEntry=" + applications
                                        + "/velmar-uninstall.desktop\n").toUtf8());
        writeFile(applications + "/velmar.desktop", "[Desktop Entry]\n");
        writeFile(applications + "/velmar-uninstall.desktop", "[Desktop Entry]\n");
        recordPath = layout.recordPath();
        InstallLog::setInstallLogPath(layout.logPath());
        ASSERT_TRUE(InstallLog::prepareFolder(layout.logPath()));
    }
    void TearDown() override
    {
        // The message box and the log path are not part of the fixture, so they are reset here to
        // keep one test's state out of the next.
        MsgBox::destroyInstance();
        InstallLog::setInstallLogPath("install.log");
    }

    // Runs the window until it closes; the progress values and texts it showed.
    bool runWindow(std::vector<std::pair<int, QString>> *shown, int *pauses)
    {
        uninstall_velmar window{InstallLayout(prefix)};
        // Pauses are counted instead of slept, which keeps the run quick and lets the tests check
        // how often it waited.
        window.setSleeper([pauses](int) { ++*pauses; });
        auto *bar = window.findChild<QProgressBar *>("pro_run_show");
        auto *label = window.findChild<QLabel *>("lab_run_file");
        // Without a context object the lambda runs directly inside the emit, so the bar and the
        // label must already show the new value and text when the signal goes out.
        QObject::connect(&window, &uninstall_velmar::progressShown, [=](int value, const QString &text) {
            EXPECT_EQ(bar->value(), value);
            EXPECT_EQ(label->text(), text);
            shown->emplace_back(value, text);
        });
        // The connection above has to exist before the start, or early reports could be missed.
        // The result is read only after the event loop has ended.
        EXPECT_TRUE(window.startUninstall());
        window.show();
        QApplication::exec();
        return window.succeeded();
    }

    TempEnv env;
    QString prefix;
    QString applications;
    QString recordPath;
};

TEST_F(UninstallWindowTest, ProgressStaysWithinEachStepAndEverythingGoes)
{
    std::vector<std::pair<int, QString>> shown;
    int pauses = 0;
    EXPECT_TRUE(runWindow(&shown, &pauses));
    EXPECT_EQ(pauses, 0);
    for (const QString &path : {prefix, recordPath, QFileInfo(recordPath).absolutePath(),
                                applications + "/velmar.desktop", applications + "/velmar-uninstall.desktop"})
        EXPECT_FALSE(exists(path)) << path.toStdString();
    // The folder itself must stay; only the two entries in it belong to the installation.
    EXPECT_TRUE(exists(applications));

    // The file step never passes 70, however the files spread over folders; the bar only
    // rises; each step's report lands at its end.
    ASSERT_FALSE(shown.empty());
    int last = 0;
    int fileReports = 0;
    for (const auto &s : shown) {
        // Equal values are allowed, since several reports can share a percentage; the last two
        // below are both 100.
        EXPECT_GE(s.first, last) << s.second.toStdString();
        last = s.first;
        if (s.second.endsWith(".html")) {
            ++fileReports;
            EXPECT_LE(s.first, 70);
        }
    }
    // There are 120 pages (3 folders of 40), but the test does not ask for a report on each of
    // them.
    EXPECT_GT(fileReports, 10);
    std::vector<std::pair<int, QString>> ends;
    // Reports on single files carry a path, which holds a dot or the program's name; what passes
    // this filter is the closing text of each step.
    for (const auto &s : shown)
        if (!s.second.contains('.') && !s.second.contains("velmar"))
            ends.push_back(s);
    EXPECT_EQ(ends, (std::vector<std::pair<int, QString>>{
                        {70, QStringLiteral("清理文件成功")},
                        {80, QStringLiteral("清理注册表成功")},
                        {90, QStringLiteral("清理卸载表成功")},
                        {100, QStringLiteral("清理快捷方式成功")},
                        {100, QStringLiteral("文件已清除")},
                    }));
}

TEST_F(UninstallWindowTest, AnyStepThatFailsFailsTheUninstall)
{
    // The uninstall entry cannot go (a folder with contents stands at its path); the menu
    // entry, the files and the record still go, but the result is a failure.
    QFile::remove(applications + "/velmar-uninstall.desktop");
    // The plain file had to go first, because mkpath cannot create a folder where a file stands.
    writeFile(applications + "/velmar-uninstall.desktop/inside", "x");

    std::vector<std::pair<int, QString>> shown;
    int pauses = 0;
    EXPECT_FALSE(runWindow(&shown, &pauses));
    // The run without the blocked entry pauses 0 times, so these 5 pauses come from trying to
    // remove it.
    EXPECT_EQ(pauses, 5);
    EXPECT_FALSE(exists(prefix));
    EXPECT_FALSE(exists(recordPath));
    EXPECT_FALSE(exists(applications + "/velmar.desktop"));
    EXPECT_TRUE(exists(applications + "/velmar-uninstall.desktop/inside"));
}

} // namespace
