// Installs the real build with `cmake --install` into a throwaway HOME and runs the installed
// uninstall_velmar there, unattended and off screen; the installed client starts there too.
#include "TreeSnapshot.h"

#include "support/RequirePeer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// These three differ only in the last letter before the brace. Appended to "velmar-lock-" they
// give the lock file names, so they must match what the programs themselves lock.
const char kClientLock[] = "{AB49C45E-B7A8-4359-8429-51B65B55718C}";
const char kInstallerLock[] = "{AB49C45E-B7A8-4359-8429-51B65B55718D}";
const char kSetupLock[] = "{AB49C45E-B7A8-4359-8429-51B65B55718E}";

// Creates missing parent folders and sets the mode with chmod after writing, so the umask has no
// say in it. A failed ASSERT leaves only this helper; the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

// Keeps the whole world of a test below one temporary folder: HOME, the XDG folders, the runtime
// folder and the files that must survive. Tests call install() first, then run the installed
// programs with env, and compare snapshots of root to see what changed.
class InstallUninstallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        root = m_dir.path();
        home = root + "/home";
        prefix = home + "/.local/opt/velmar";
        record = home + "/.config/velmar/install.ini";
        applications = home + "/.local/share/applications";
        logFile = home + "/.local/state/velmar/install.log";
        runtime = root + "/run";
        QDir().mkpath(runtime);
        ::chmod(QFile::encodeName(runtime).constData(), 0700);

        // Starts from the real environment so that PATH and the like still work, then redirects
        // every folder variable set here into the temporary root. The sudo and pkexec variables go
        // because a test run started through either would otherwise name an outside user to the
        // uninstaller.
        env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        env.insert("XDG_STATE_HOME", home + "/.local/state");
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("VELMAR_UPDATE_KEY", root + "/update-key.pem");
        env.remove("SUDO_UID");
        env.remove("PKEXEC_UID");

        // What belongs to the user and must survive: files beside velmar's, and a folder
        // outside that links inside the installation will point to.
        writeFile(home + "/.config/other/settings.ini", "[a]\nb=1\n", 0644);
        writeFile(applications + "/other.desktop", "[Desktop Entry]\nName=other\n", 0644);
        writeFile(root + "/outside/kept.txt", "kept", 0644);
        // Mode 0400 makes a stray chmod show up as well as a deletion, once a link inside the
        // installation points here.
        writeFile(root + "/outside/secret", "read only", 0400);
        writeFile(root + "/update-key.pem", "-----BEGIN PUBLIC KEY-----\ntest\n-----END PUBLIC KEY-----\n", 0644);
    }

    // Gives the exit code, -1 when the program did not start or did not end within four minutes,
    // and -2 when it crashed. Standard error is merged into the output, which is left untouched on
    // -1. An empty environment means the fixture's own env.
    int run(const QString &program, const QStringList &arguments, QString *output = nullptr,
            const QProcessEnvironment &environment = QProcessEnvironment())
    {
        QProcess process;
        process.setProcessEnvironment(environment.isEmpty() ? env : environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(240000))
            return -1;
        if (output)
            *output = QString::fromUtf8(process.readAll());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }

    // With the umask of users who have a group of their own on many systems (0002: new files
    // group-writable), which must not leave an installation that its uninstaller refuses as
    // open to others.
    void install()
    {
        QString output;
        // The second "sh" becomes $0 and the rest "$@", so paths need no quoting. With exec, cmake
        // replaces the shell and its exit code is the one checked.
        ASSERT_EQ(run("sh", {"-c", "umask 0002 && exec \"$@\"", "sh", VELMAR_CMAKE, "--install",
                             VELMAR_BUILD_DIR, "--prefix", prefix},
                      &output),
                  0)
            << output.toStdString();
    }

    // Runs the copy inside the prefix, so install() must have succeeded before. The result follows
    // run(), negative values included.
    int uninstall(QString *output, const QProcessEnvironment &environment = QProcessEnvironment())
    {
        return run(prefix + "/bin/uninstall_velmar", {}, output, environment);
    }

    // A log that does not exist reads as empty text, so a missing file fails the contains() checks
    // rather than stopping the test.
    QString log() const
    {
        QFile file(logFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    Snapshot everything() const { return snapshot(root, {}); }

    QString root, home, prefix, record, applications, logFile, runtime;
    QProcessEnvironment env;

private:
    QTemporaryDir m_dir;
};

// Checks the installed files, record and menu entries, then plants links that lead out of the
// prefix and uninstalls. The snapshots on either side show whether anything but velmar's own paths
// was touched.
TEST_F(InstallUninstallTest, InstallPlacesEverythingAndUninstallRemovesOnlyVelmar)
{
    install();
    for (const char *path : {"/bin/velmar", "/bin/uninstall_velmar", "/bin/sound/tips.wav",
                             "/Pages/velmar.html", "/arrow_rl.cur", "/share/velmar/update-signing.pub",
                             "/share/velmar/Config/velmar.qss"})
        EXPECT_TRUE(QFileInfo::exists(prefix + path)) << path;
    EXPECT_EQ(QImage(prefix + "/arrow_rl.cur").size(), QSize(32, 32));
    const QString icon = prefix + "/share/icons/hicolor/48x48/apps/velmar.png";
    EXPECT_EQ(QImage(icon).size(), QSize(48, 48));
    QFile recordFile(record);
    ASSERT_TRUE(recordFile.open(QIODevice::ReadOnly));
    const QString recordText = QString::fromUtf8(recordFile.readAll());
    EXPECT_TRUE(recordText.contains("InstallLocation=" + prefix + "\n")) << recordText.toStdString();
    QFile entry(applications + "/velmar.desktop");
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString entryText = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(entryText.contains(QStringLiteral("Name=墨舟\n")));
    EXPECT_TRUE(entryText.contains("Exec=\"" + prefix + "/bin/velmar\"\n"));
    QFile uninstallEntry(applications + "/velmar-uninstall.desktop");
    ASSERT_TRUE(uninstallEntry.open(QIODevice::ReadOnly));
    // The prefix is on no icon theme's path: both entries name the icon by its full path.
    for (const QString &text : {entryText, QString::fromUtf8(uninstallEntry.readAll())})
        EXPECT_TRUE(text.contains("\nIcon=" + icon + "\n")) << text.toStdString();

    // Links planted inside the installation: to a folder and to a read-only file outside.
    ASSERT_EQ(::symlink(QFile::encodeName(root + "/outside").constData(),
                        QFile::encodeName(prefix + "/Pages/outside-folder").constData()), 0);
    // A removal that followed these links would delete kept.txt or alter the secret file. Both lie
    // below root and outside the excluded paths, so the final comparison would report it.
    ASSERT_EQ(::symlink(QFile::encodeName(root + "/outside/secret").constData(),
                        QFile::encodeName(prefix + "/bin/secret").constData()), 0);
    // The first four must be gone after the run; the last two may change, as the log and the locks
    // are written there. The later snapshot excludes only those two, so a leftover from the first
    // four counts as a difference.
    const QStringList velmar = {prefix, home + "/.config/velmar", applications + "/velmar.desktop",
                                applications + "/velmar-uninstall.desktop", home + "/.local/state",
                                runtime};
    const Snapshot before = snapshot(root, velmar);

    QString output;
    EXPECT_EQ(uninstall(&output), 0) << output.toStdString() << log().toStdString();
    for (const QString &path : velmar.mid(0, 4))
        EXPECT_FALSE(exists(path)) << path.toStdString();
    EXPECT_FALSE(exists(home + "/.local/opt/velmar"));
    EXPECT_FALSE(exists(icon));
    EXPECT_EQ(differences(before, snapshot(root, {home + "/.local/state", runtime})), "");
    EXPECT_TRUE(log().contains(QStringLiteral("墨舟卸载程序---卸载---开始")));
    EXPECT_TRUE(log().contains(QStringLiteral("卸载成功")));
}

// The installed client on an X server, with no data folder yet: it makes the folder, takes
// the installation's style sheet and shows its login dialog, which Escape closes.
TEST_F(InstallUninstallTest, InstalledClientStartsFromAnEmptyDataFolder)
{
    VELMAR_REQUIRE_PEER(!qEnvironmentVariableIsEmpty("DISPLAY"),
                        "needs an X server (run the tests under xvfb-run)");
    install();
    const QString data = home + "/.local/share/velmar";
    ASSERT_FALSE(exists(data));
    QProcessEnvironment environment = env;
    // xdotool finds only X11 windows, so the client must use xcb even when the inherited
    // environment names another platform.
    environment.insert("QT_QPA_PLATFORM", "xcb");
    QProcess client;
    client.setProcessEnvironment(environment);
    client.start(prefix + "/bin/velmar", QStringList());
    ASSERT_TRUE(client.waitForStarted(10000));
    QStringList windows;
    QDeadlineTimer deadline(60000);
    // A search without a match prints nothing and leaves the list empty, so the loop polls until a
    // window shows, the client ends or a minute passes.
    while (windows.isEmpty() && !deadline.hasExpired() && client.state() == QProcess::Running) {
        QProcess search;
        search.start("xdotool", {"search", "--onlyvisible", "--pid",
                                 QString::number(client.processId()), "--name", "^Login$"});
        search.waitForFinished(10000);
        windows = QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }
    ASSERT_FALSE(windows.isEmpty()) << "no login dialog appeared: "
                                    << client.readAllStandardError().toStdString();
    // A key that reaches the dialog before it can take it is lost: Escape again until the
    // client ends.
    QDeadlineTimer closing(60000);
    // waitForFinished() both paces the retries, one Escape per three seconds at most, and ends the
    // loop as soon as the client is gone.
    do {
        QProcess::execute("xdotool", {"key", "--window", windows.first(), "Escape"});
    } while (!client.waitForFinished(3000) && !closing.hasExpired());
    ASSERT_EQ(client.state(), QProcess::NotRunning) << "Escape did not end the client";
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    // An exit status has eight bits, so 255 is also what a return value of -1 looks like from
    // here.
    EXPECT_EQ(client.exitCode(), 255) << client.readAllStandardError().toStdString();

    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(data).constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the new data folder must be
    // open to its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    QFile installed(prefix + "/share/velmar/Config/velmar.qss"), seeded(data + "/Config/velmar.qss");
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    ASSERT_TRUE(seeded.open(QIODevice::ReadOnly));
    EXPECT_TRUE(seeded.readAll() == installed.readAll());
}

TEST_F(InstallUninstallTest, OtherPrefixesAreRefusedAtInstallTime)
{
    // The first path ends in a folder not named velmar. The second does end in velmar but holds a
    // quote, the character that encloses the program path in the menu entry's Exec line.
    for (const QString &bad : {root + "/opt/notvelmar", root + "/has\"quote/velmar"}) {
        QString output;
        EXPECT_NE(run(VELMAR_CMAKE, {"--install", VELMAR_BUILD_DIR, "--prefix", bad}, &output), 0);
        EXPECT_FALSE(exists(bad)) << bad.toStdString();
    }
    // A folder named velmar that already holds someone's files.
    writeFile(root + "/mine/velmar/notes.txt", "mine", 0644);
    QString output;
    EXPECT_NE(run(VELMAR_CMAKE, {"--install", VELMAR_BUILD_DIR, "--prefix", root + "/mine/velmar"}, &output), 0);
    EXPECT_TRUE(output.contains("already holds files")) << output.toStdString();
    EXPECT_EQ(QDir(root + "/mine/velmar").entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList({"notes.txt"}));
    // Covers all three attempts above: a refused install must not leave a record that names its
    // prefix.
    EXPECT_FALSE(exists(record));
}

// flock(1) holding a lock until it is killed (its command does not inherit the lock, so the
// lock ends with it); ready once the lock is held.
class LockHolder
{
public:
    // asUser holds setpriv options; when given, the command becomes setpriv, those options, then
    // flock and its arguments. The constructor blocks until the lock is held or 20 seconds pass,
    // so ok() must be checked before relying on the lock.
    LockHolder(const QString &path, const QStringList &asUser = {})
    {
        const QString program = asUser.isEmpty() ? QString("flock") : QString("setpriv");
        QStringList arguments = asUser;
        if (!asUser.isEmpty())
            arguments << "flock";
        // The command lives until its standard input closes with the holder.
        arguments << "--close" << path << "sh" << "-c" << "echo locked; exec cat";
        m_process.start(program, arguments);
        // flock starts the shell only once it has the lock, so reading "locked" proves that it is
        // held.
        m_ok = m_process.waitForReadyRead(20000)
            && m_process.readAllStandardOutput().startsWith("locked");
    }
    // Closing the pipe ends cat, and killing flock drops the lock. Waiting for the process makes
    // sure the lock is free before the next case runs.
    ~LockHolder()
    {
        m_process.closeWriteChannel();
        m_process.kill();
        m_process.waitForFinished();
    }
    bool ok() const { return m_ok; }

private:
    QProcess m_process;
    bool m_ok = false;
};

// Runs one installation through a table of obstacles. Each case must be refused with its own log
// and box text and leave the tree unchanged, and is then undone so that the next starts from a
// working installation.
TEST_F(InstallUninstallTest, RefusalsExitNonZeroTellWhyAndRemoveNothing)
{
    install();
    const QString lockPrefix = runtime + "/velmar-lock-";
    const uid_t nobody = 65534;
    // For uid 65534 this is /tmp/velmar-65534. The uninstaller's XDG_RUNTIME_DIR still names the
    // test's folder, so the case passes only if the lock is looked for under SUDO_UID's user.
    const QString nobodyRuntime = QStringLiteral("/tmp/velmar-%1").arg(nobody);

    const struct {
        const char *name;
        QString lockFile;   // held by flock(1) during the run
        bool asNobody;      // held by user 65534, the uninstaller run as root with SUDO_UID
        std::function<void()> spoil;
        std::function<void()> mend;
        QString logText;
        QString boxText;
    } cases[] = {
        {"client running", lockPrefix + kClientLock, false, {}, {},
         QStringLiteral("墨舟程序正在运行，无法执行安装操作"), QStringLiteral("墨舟程序正在运行")},
        {"installer running", lockPrefix + kInstallerLock, false, {}, {},
         QStringLiteral("安装包正在运行，无法执行安装操作"), QStringLiteral("安装包正在运行")},
        {"another setup program", lockPrefix + kSetupLock, false, {}, {},
         QStringLiteral("相关卸载/安装程序已运行"), QStringLiteral("相关卸载/安装程序已运行")},
        {"the invoking user's client, run as root", nobodyRuntime + "/velmar-lock-" + kClientLock, true,
         {}, {}, QStringLiteral("墨舟程序正在运行，无法执行安装操作"), QStringLiteral("墨舟程序正在运行")},
        {"no record", {}, false,
         [&] { ASSERT_TRUE(QFile::rename(record, record + ".away")); },
         [&] { ASSERT_TRUE(QFile::rename(record + ".away", record)); },
         QStringLiteral("未找到客户端程序,注册表数据异常"), QStringLiteral("未找到客户端程序")},
        {"a foreign record", {}, false,
         [&] {
             // The forged record names an existing folder with files in it, so obeying the record
             // would show up as a loss in the snapshot.
             ASSERT_TRUE(QFile::rename(record, record + ".away"));
             writeFile(record, ("[velmar]\nInstallLocation=" + root + "/outside\n").toUtf8(), 0644);
         },
         [&] {
             QFile::remove(record);
             ASSERT_TRUE(QFile::rename(record + ".away", record));
         },
         QStringLiteral("未找到客户端程序,注册表数据异常"), QStringLiteral("未找到客户端程序")},
        {"a group-writable prefix", {}, false,
         [&] { ::chmod(QFile::encodeName(prefix).constData(), 0775); },
         [&] { ::chmod(QFile::encodeName(prefix).constData(), 0755); },
         QStringLiteral("未找到客户端程序,注册表数据异常"), QStringLiteral("未找到客户端程序")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment = env;
        // Declared inside the loop so that the lock is released at the end of each case, also when
        // an assertion leaves the test early.
        std::unique_ptr<LockHolder> holder;
        if (c.asNobody) {
            if (::geteuid() != 0) {
                std::cout << "[  SKIPPED ] " << c.name << ": needs root (SUDO_UID's user)\n";
                continue;
            }
            QString output;
            // Made by the user itself, so that the folder belongs to uid 65534 and that user's
            // flock can create its file there.
            ASSERT_EQ(run("setpriv", {"--reuid", "65534", "--regid", "65534", "--clear-groups",
                                      "mkdir", "-p", "-m", "700", nobodyRuntime}, &output), 0)
                << output.toStdString();
            environment.insert("SUDO_UID", QString::number(nobody));
            holder.reset(new LockHolder(c.lockFile, {"--reuid", "65534", "--regid", "65534",
                                                     "--clear-groups"}));
        } else if (!c.lockFile.isEmpty()) {
            holder.reset(new LockHolder(c.lockFile));
        }
        if (holder)
            ASSERT_TRUE(holder->ok());
        if (c.spoil)
            c.spoil();
        // Taken after spoiling, so the spoiled state is the baseline and only the uninstaller's
        // own changes count.
        const Snapshot before = snapshot(root, {home + "/.local/state", runtime});

        QString output;
        const int code = uninstall(&output, environment);
        // A crash (-2) also passes here; the log and box texts below are what tell a refusal from
        // it. A hang gives -1 and is checked apart.
        EXPECT_NE(code, 0) << output.toStdString();
        EXPECT_NE(code, -1) << "did not end";
        EXPECT_TRUE(log().contains(c.logText)) << log().toStdString();
        EXPECT_TRUE(output.contains(c.boxText)) << output.toStdString();
        EXPECT_EQ(differences(before, snapshot(root, {home + "/.local/state", runtime})), "");
        // Only the lock cases are expected to log this line; those with a bad record or prefix are
        // not checked for it.
        if (!c.lockFile.isEmpty())
            EXPECT_TRUE(log().contains(QStringLiteral("uninstall---lasterr：")));
        if (c.mend)
            c.mend();
        // The last three cases expect the same log text, so a log left over from one would satisfy
        // the next.
        QFile::remove(logFile);
    }
}

} // namespace
