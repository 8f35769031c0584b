// Installs the build system-wide at the real paths (/opt/velmar, the record in /etc/velmar, the
// menu entries in /usr/local/share/applications, the log in /var/log/velmar) and runs the
// installed uninstaller as root for an unprivileged user, the way sudo starts it. This machine
// is left alone: the programs run in a private mount namespace whose /etc, /usr/local and /var
// are overlays with their writable layers on a tmpfs of the namespace, and whose /opt and /run
// are empty tmpfs; the namespace, its mounts and every write made in it end with its last
// process. Needs root (CI runs as root).
#include "TreeSnapshot.h"

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

const char kPrefix[] = "/opt/velmar";
const char kRecordFolder[] = "/etc/velmar";
const char kRecord[] = "/etc/velmar/install.ini";
const char kApplications[] = "/usr/local/share/applications";
const char kMenuEntry[] = "/usr/local/share/applications/velmar.desktop";
const char kUninstallEntry[] = "/usr/local/share/applications/velmar-uninstall.desktop";
const char kLogFolder[] = "/var/log/velmar";
const char kLog[] = "/var/log/velmar/install.log";
const char kIcon[] = "/opt/velmar/share/icons/hicolor/48x48/apps/velmar.png";
const char *const kLockNames[] = {"{AB49C45E-B7A8-4359-8429-51B65B55718C}",
                                  "{AB49C45E-B7A8-4359-8429-51B65B55718D}",
                                  "{AB49C45E-B7A8-4359-8429-51B65B55718E}"};
const char *const kOverlaidTrees[] = {"/etc", "/usr/local", "/var"};

// Run as root in the fresh namespace, with the folder for the writable layers as $1.
const char kNamespaceSetUp[] = R"(set -e
mount -t tmpfs -o mode=0700 velmar-layers "$1"
for tree in /etc /usr/local /var; do
  mkdir -p "$1/upper$tree" "$1/work$tree"
  chown --reference="$tree" "$1/upper$tree"
  chmod --reference="$tree" "$1/upper$tree"
  mount -t overlay overlay -o "lowerdir=$tree,upperdir=$1/upper$tree,workdir=$1/work$tree" "$tree"
done
mount -t tmpfs -o mode=0755 velmar-opt /opt
mount -t tmpfs -o mode=0755 velmar-run /run
echo ready
exec cat
)";

// A private mount namespace, held by a process that lives until its standard input closes.
class MountNamespace
{
public:
    ~MountNamespace() { stop(); }

    // False, with what the set-up said, when the namespace or one of its mounts failed.
    bool start(const QString &layers, QString *error)
    {
        m_layers = layers;
        m_holder.setProcessChannelMode(QProcess::MergedChannels);
        m_holder.start("unshare", {"--mount", "--propagation", "private", "sh", "-c", kNamespaceSetUp,
                                   "sh", layers});
        QByteArray said;
        if (m_holder.waitForStarted(10000)) {
            while (!said.contains('\n') && m_holder.waitForReadyRead(30000))
                said += m_holder.readAll();
        }
        said += m_holder.readAll();
        if (said != "ready\n" || m_holder.state() != QProcess::Running) {
            *error = m_holder.error() == QProcess::FailedToStart
                         ? m_holder.errorString()
                         : QString::fromLocal8Bit(said).trimmed();
            return false;
        }
        m_root = QStringLiteral("/proc/%1/root").arg(m_holder.processId());
        return true;
    }

    void stop()
    {
        if (m_holder.state() == QProcess::NotRunning)
            return;
        m_holder.closeWriteChannel();
        if (!m_holder.waitForFinished(30000)) {
            m_holder.kill();
            m_holder.waitForFinished();
        }
    }

    // A path of the namespace as this process reaches it.
    QString operator()(const QString &inside) const { return m_root + inside; }

    // Runs a program in the namespace; its exit code, -1 when it did not end, -2 when it crashed.
    int run(const QStringList &command, const QProcessEnvironment &environment, QString *output) const
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        const QString holder = QString::number(m_holder.processId());
        process.start("nsenter", QStringList{"--target", holder, "--mount", "--"} + command);
        const bool ended = process.waitForFinished(120000);
        *output = QString::fromUtf8(process.readAll());
        if (!ended)
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }

    // Where the namespace's /etc, /usr/local and /var differ from this machine's, and all of
    // its /opt. Every write to an overlay lands in its writable layer (a removal as a whiteout,
    // a character device 0:0), so only paths found there can differ.
    Snapshot changes() const
    {
        Snapshot result = snapshot((*this)("/opt"), {}, "/opt");
        nodeOf((*this)("/opt"), &result["/opt"]);
        for (const char *tree : kOverlaidTrees) {
            const QString layer = (*this)(m_layers + "/upper" + tree);
            compareWithMachine(layer, tree, &result);
            QDirIterator it(layer,
                            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                compareWithMachine(path, tree + path.mid(layer.size()), &result);
            }
        }
        return result;
    }

private:
    static void compareWithMachine(const QString &layerPath, const QString &inside, Snapshot *result)
    {
        Node layer, machine;
        if (!nodeOf(layerPath, &layer))
            return;
        const bool onMachine = nodeOf(inside, &machine);
        const bool whiteout = S_ISCHR(layer.mode) && layer.content == "0:0";
        char opaque = 0;
        if (S_ISDIR(layer.mode)
            && ::lgetxattr(QFile::encodeName(layerPath).constData(), "trusted.overlay.opaque",
                           &opaque, 1) == 1
            && opaque == 'y')
            layer.content = "opaque";
        if (whiteout ? onMachine : (!onMachine || layer != machine))
            (*result)[inside] = layer;
    }

    QProcess m_holder;
    QString m_layers;
    QString m_root;
};

void without(Snapshot *snapshot, const QStringList &paths)
{
    for (auto it = snapshot->begin(); it != snapshot->end();) {
        bool drop = false;
        for (const QString &path : paths)
            drop = drop || it->first == path || it->first.startsWith(path + '/');
        it = drop ? snapshot->erase(it) : std::next(it);
    }
}

QStringList paths(const Snapshot &snapshot)
{
    QStringList result;
    for (const auto &kv : snapshot)
        result << kv.first;
    return result;
}

QString read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

std::string octal(mode_t mode)
{
    return QString::number(mode, 8).toStdString();
}

bool append(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

class SystemInstallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const QString &path : hostPaths())
            m_onHostBefore << exists(path);
        ASSERT_TRUE(m_dir.isValid());
        const QString layers = m_dir.path() + "/layers";
        home = m_dir.path() + "/home";
        ASSERT_TRUE(QDir().mkpath(layers) && QDir().mkpath(home));
        QString error;
        ASSERT_TRUE(ns.start(layers, &error))
            << "could not make a private mount namespace with overlays on /etc, /usr/local and /var "
               "and tmpfs on /opt and /run (needs root and overlayfs): "
            << error.toStdString();

        // The invoking user: an account of the namespace's own whose group is not its uid.
        for (uid = 61000; uid < 62000 && (::getpwuid(uid) || ::getgrgid(uid + 1)); uid += 2) {
        }
        gid = uid + 1;
        const QString account =
            QStringLiteral("velmar-guest:x:%1:%2::/nonexistent:/usr/sbin/nologin\n");
        ASSERT_TRUE(append(ns("/etc/passwd"), account.arg(uid).arg(gid).toUtf8()));
        ASSERT_TRUE(append(ns("/etc/group"), QStringLiteral("velmar-guest:x:%1:\n").arg(gid).toUtf8()));
        // Runtime folders as logind makes them: the user's and root's.
        userRuntime = QStringLiteral("/run/user/%1").arg(uid);
        ASSERT_TRUE(QDir().mkpath(ns(userRuntime)) && QDir().mkpath(ns("/run/user/0")));
        ASSERT_EQ(::chown(QFile::encodeName(ns(userRuntime)).constData(), uid, gid), 0);
        ::chmod(QFile::encodeName(ns(userRuntime)).constData(), 0700);
        ::chmod(QFile::encodeName(ns("/run/user/0")).constData(), 0700);

        const QString key = m_dir.path() + "/update-key.pem";
        ASSERT_TRUE(append(key, "-----BEGIN PUBLIC KEY-----\ntest\n-----END PUBLIC KEY-----\n"));
        // Root's session, its user folders in the test's own folder: nothing system-wide may
        // land there.
        env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        env.insert("XDG_STATE_HOME", home + "/.local/state");
        env.insert("XDG_RUNTIME_DIR", "/run/user/0");
        env.insert("VELMAR_UPDATE_KEY", key);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("VELMAR_SETUP_UNATTENDED", "1");
        for (const char *name : {"SUDO_UID", "SUDO_GID", "SUDO_USER", "PKEXEC_UID"})
            env.remove(name);
    }

    void TearDown() override
    {
        ns.stop();
        for (int i = 0; i < hostPaths().size() && i < m_onHostBefore.size(); ++i)
            EXPECT_EQ(exists(hostPaths()[i]), m_onHostBefore[i])
                << hostPaths()[i].toStdString() << " changed on this machine";
    }

    // What a system-wide installation puts on a machine.
    static QStringList hostPaths()
    {
        return {kPrefix, kRecordFolder, kMenuEntry, kUninstallEntry, kLogFolder};
    }

    // With a umask that lets the group write (0002): what the install makes must be root's
    // alone all the same.
    void install()
    {
        QString output;
        ASSERT_EQ(ns.run({"sh", "-c", "umask 0002 && exec \"$@\"", "sh", VELMAR_CMAKE, "--install",
                          VELMAR_BUILD_DIR, "--prefix", kPrefix},
                         env, &output),
                  0)
            << output.toStdString();
    }

    // As `sudo` starts it for the invoking user.
    int uninstall(QString *output) const
    {
        QProcessEnvironment environment = env;
        environment.insert("SUDO_UID", QString::number(uid));
        environment.insert("SUDO_GID", QString::number(gid));
        environment.insert("SUDO_USER", "velmar-guest");
        return ns.run({QStringLiteral("%1/bin/uninstall_velmar").arg(kPrefix)}, environment, output);
    }

    // The folders of the machine's /usr/local/share/applications that it lacks (the install
    // makes them; they are no one's in particular and stay).
    static QStringList applicationFoldersMissingOnHost()
    {
        QStringList missing;
        for (const QString &folder : {QString("/usr/local/share"), QString(kApplications)})
            if (!exists(folder))
                missing << folder;
        return missing;
    }

    // Nothing of velmar below root's user folders.
    void expectNothingInHome() const
    {
        for (const char *below : {"/.config/velmar", "/.local/share/applications",
                                  "/.local/state/velmar", "/.local/opt/velmar"})
            EXPECT_FALSE(exists(home + below)) << below;
    }

    MountNamespace ns;
    QProcessEnvironment env;
    QString home, userRuntime;
    uid_t uid = 0;
    gid_t gid = 0;

private:
    QTemporaryDir m_dir;  // the namespace mounts in it: TearDown ends that first
    QList<bool> m_onHostBefore;
};

TEST_F(SystemInstallTest, InstallsAtTheSystemPathsAndUninstallsForTheInvokingUser)
{
    install();
    expectNothingInHome();
    // Outside /opt, the install wrote its record and its menu entries, nothing else.
    Snapshot installed = ns.changes();
    QStringList expected = QStringList{"/etc/group", "/etc/passwd", kRecordFolder, kRecord, kMenuEntry,
                                       kUninstallEntry}
                           + applicationFoldersMissingOnHost();
    expected.sort();
    Snapshot outsideOpt = installed;
    without(&outsideOpt, {"/opt"});
    EXPECT_EQ(paths(outsideOpt), expected);

    // Root's, and changeable by root only.
    const struct {
        const char *path;
        mode_t mode;
    } owned[] = {
        {kPrefix, S_IFDIR | 0755},
        {"/opt/velmar/bin/velmar", S_IFREG | 0755},
        {"/opt/velmar/bin/uninstall_velmar", S_IFREG | 0755},
        {"/opt/velmar/share/velmar/update-signing.pub", S_IFREG | 0644},
        {kRecordFolder, S_IFDIR | 0755},
        {kRecord, S_IFREG | 0644},
        {kApplications, S_IFDIR | 0755},
        {kMenuEntry, S_IFREG | 0644},
        {kUninstallEntry, S_IFREG | 0644},
    };
    for (const auto &o : owned) {
        struct stat st;
        ASSERT_EQ(::lstat(QFile::encodeName(ns(o.path)).constData(), &st), 0) << o.path;
        EXPECT_EQ(octal(st.st_mode), octal(o.mode)) << o.path;
        EXPECT_EQ(st.st_uid, 0u) << o.path;
        EXPECT_EQ(st.st_gid, 0u) << o.path;
    }
    for (const auto &kv : installed) {
        if (!kv.first.startsWith(QString(kPrefix)))
            continue;
        EXPECT_TRUE(kv.second.uid == 0 && kv.second.gid == 0) << kv.first.toStdString();
        EXPECT_TRUE(S_ISLNK(kv.second.mode) || (kv.second.mode & (S_IWGRP | S_IWOTH)) == 0)
            << kv.first.toStdString() << " has mode " << octal(kv.second.mode);
    }

    EXPECT_EQ(read(ns(kRecord)), QStringLiteral("[velmar]\nInstallLocation=/opt/velmar\n"
                                                 "MenuEntry=%1\nUninstallEntry=%2\n")
                                     .arg(kMenuEntry, kUninstallEntry));
    const QString menuEntry = read(ns(kMenuEntry)), uninstallEntry = read(ns(kUninstallEntry));
    EXPECT_TRUE(menuEntry.contains(QStringLiteral("\nName=墨舟\n"))) << menuEntry.toStdString();
    EXPECT_TRUE(menuEntry.contains("\nExec=\"/opt/velmar/bin/velmar\"\n")) << menuEntry.toStdString();
    EXPECT_TRUE(uninstallEntry.contains(QStringLiteral("\nName=卸载\n")))
        << uninstallEntry.toStdString();
    EXPECT_TRUE(uninstallEntry.contains("\nExec=\"/opt/velmar/bin/uninstall_velmar\"\n"))
        << uninstallEntry.toStdString();
    for (const QString &text : {menuEntry, uninstallEntry})
        EXPECT_TRUE(text.contains(QStringLiteral("\nIcon=%1\n").arg(kIcon))) << text.toStdString();
    EXPECT_EQ(QImage(ns(kIcon)).size(), QSize(48, 48));

    QString output;
    EXPECT_EQ(uninstall(&output), 0) << output.toStdString() << read(ns(kLog)).toStdString();

    for (const char *path : {kPrefix, kRecordFolder, kMenuEntry, kUninstallEntry})
        EXPECT_FALSE(exists(ns(path))) << path << " is left";
    // All else as before the uninstaller ran; beside the log, the namespace now differs from
    // this machine only in the test's user and the menu folders the install made.
    Snapshot kept = installed;
    without(&kept, {kPrefix, kRecordFolder, kMenuEntry, kUninstallEntry});
    Snapshot after = ns.changes();
    without(&after, {kLogFolder});
    EXPECT_EQ(differences(kept, after), "");
    expectNothingInHome();

    // The log: root's, in a folder only root can enter.
    const struct {
        const char *path;
        mode_t mode;
    } log[] = {{kLogFolder, S_IFDIR | 0700}, {kLog, S_IFREG | 0600}};
    for (const auto &l : log) {
        struct stat st;
        ASSERT_EQ(::lstat(QFile::encodeName(ns(l.path)).constData(), &st), 0) << l.path;
        EXPECT_EQ(octal(st.st_mode), octal(l.mode)) << l.path;
        EXPECT_EQ(st.st_uid, 0u) << l.path;
    }
    const QString logText = read(ns(kLog));
    for (const QString &line : {QStringLiteral("墨舟卸载程序---卸载---开始"),
                                QStringLiteral("清理文件成功-/opt/velmar\n"),
                                QStringLiteral("清理注册表成功-%1\n").arg(kRecord),
                                QStringLiteral("清理卸载表成功-%1\n").arg(kUninstallEntry),
                                QStringLiteral("卸载成功\n")})
        EXPECT_TRUE(logText.contains(line))
            << line.toStdString() << " not in\n" << logText.toStdString();

    // The locks: in the invoking user's runtime folder, made with that user's rights; none of
    // root's own.
    for (const char *name : kLockNames) {
        const QString lock = ns(userRuntime + "/velmar-lock-" + name);
        struct stat st;
        ASSERT_EQ(::lstat(QFile::encodeName(lock).constData(), &st), 0) << lock.toStdString();
        EXPECT_EQ(octal(st.st_mode), octal(S_IFREG | 0600)) << name;
        EXPECT_EQ(st.st_uid, uid) << name;
        EXPECT_EQ(st.st_gid, gid) << name;
    }
    EXPECT_EQ(QDir(ns("/run/user/0")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

// What the invoking user could have changed is not removed as root: the record must name the
// installation the uninstaller runs from, and that and the record must be root's alone.
TEST_F(SystemInstallTest, RootRefusesWhatOthersCouldChangeAndRemovesNothing)
{
    install();
    const QByteArray record = read(ns(kRecord)).toUtf8();
    ASSERT_FALSE(record.isEmpty());
    // Another installation, which a forged record could name.
    ASSERT_TRUE(QDir().mkpath(ns("/opt/other/velmar/bin")));
    ASSERT_TRUE(append(ns("/opt/other/velmar/bin/uninstall_velmar"), "another"));

    const auto setRecord = [&](const QByteArray &bytes) {
        QFile file(ns(kRecord));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    };
    const auto setMode = [&](const char *path, mode_t mode) {
        ASSERT_EQ(::chmod(QFile::encodeName(ns(path)).constData(), mode), 0) << path;
    };
    const auto setOwner = [&](const char *path, uid_t owner, gid_t group) {
        ASSERT_EQ(::lchown(QFile::encodeName(ns(path)).constData(), owner, group), 0) << path;
    };
    const QString byUser = QStringLiteral("owned by uid %1").arg(uid);
    const struct {
        const char *name;
        std::function<void()> spoil;
        std::function<void()> mend;
        QString why;  // in the log line
    } cases[] = {
        {"a record naming another installation",
         [&] { setRecord(QByteArray(record).replace("=/opt/velmar\n", "=/opt/other/velmar\n")); },
         [&] { setRecord(record); }, "the record names /opt/other/velmar, not /opt/velmar"},
        {"a group-writable /opt/velmar", [&] { setMode(kPrefix, 0775); },
         [&] { setMode(kPrefix, 0755); },
         "installation open to others: /opt/velmar: owned by uid 0, mode 0775"},
        {"/opt/velmar owned by the invoking user", [&] { setOwner(kPrefix, uid, gid); },
         [&] { setOwner(kPrefix, 0, 0); }, "installation open to others: /opt/velmar: " + byUser},
        {"a record owned by the invoking user", [&] { setOwner(kRecord, uid, gid); },
         [&] { setOwner(kRecord, 0, 0); },
         QStringLiteral("install record open to others: %1: ").arg(kRecord) + byUser},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        Snapshot before = ns.changes();
        without(&before, {kLogFolder});

        QString output;
        EXPECT_EQ(uninstall(&output), 1) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("未找到客户端程序"))) << output.toStdString();
        const QString logText = read(ns(kLog));
        EXPECT_TRUE(logText.contains(QStringLiteral("未找到客户端程序,注册表数据异常-") + c.why))
            << logText.toStdString();
        Snapshot after = ns.changes();
        without(&after, {kLogFolder});
        EXPECT_EQ(differences(before, after), "");

        c.mend();
        QFile::remove(ns(kLog));
    }
}

} // namespace
