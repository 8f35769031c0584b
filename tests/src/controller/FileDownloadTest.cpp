// Kit headers first (through the test support): Qt's keyword macros would break them.
#include "src/controller/GlueTestSupport.h"

#include "controller/DownloadStatus.h"
#include "controller/FileDownload.h"
#include "controller/FileManagerShow.h"
#include "controller/velmarQNetworkAccessManager.h"
#include "src/controller/TestbedEnv.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <ostream>

// GoogleTest finds this through the argument's type, so it stands in the global namespace beside
// QString. Failed comparisons then show readable text instead of a dump of the string's elements.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Records the (attachment id, progress) pairs and the error boxes of a FileDownload.
struct Reports {
    // Connects at once, so it has to be made before the download starts or the first reports are
    // lost. It must not outlive its use by much either: it collects the reports of every download
    // of that object, whatever the id.
    explicit Reports(FileDownload *download)
    {
        QObject::connect(download, &FileDownload::sigNotifyProgress, &context,
                         [this](const QString &id, const QString &value) {
                             progress.append({id, value});
                         });
        QObject::connect(download, &FileDownload::sigDownloadError, &context,
                         [this](const QString &title, const QString &text) {
                             errors.append({title, text});
                         });
    }
    // The progress texts in order of arrival. The ids are dropped, so with two downloads running
    // the values are mixed.
    QStringList values() const
    {
        QStringList list;
        for (const auto &pair : progress)
            list << pair.second;
        return list;
    }
    // Receiver of both connections. They end when it is destroyed, so a later signal does not
    // reach the lambdas, which hold a pointer to this object.
    QObject context;
    QList<QPair<QString, QString>> progress;
    QList<QPair<QString, QString>> errors;
};

// A D-Bus daemon of the test's own (a session bus that starts no services), ended with the
// test.
class PrivateBus
{
public:
    ~PrivateBus()
    {
        // Asks the daemon to end and gives it up to ten seconds, so that it is normally gone
        // before the QProcess is destroyed.
        m_daemon.terminate();
        m_daemon.waitForFinished(10000);
    }
    // The bus's address; "" when dbus-daemon did not start.
    QString start(const QString &folder)
    {
        QFile config(folder + "/bus.conf");
        if (!config.open(QIODevice::WriteOnly))
            return QString();
        // The socket is made in the given folder, which must exist. The policy lets any connection
        // own any name, which the test needs to claim the file manager's name.
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                     "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                     "busconfig.dtd\">\n<busconfig><type>session</type><listen>unix:dir="
                     + QFile::encodeName(folder)
                     + "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                       "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        config.close();
        // With --nofork the daemon stays the direct child, so that terminate() reaches it; the
        // address is printed to standard output, where it is read below.
        m_daemon.start("dbus-daemon", {"--nofork", "--nopidfile", "--print-address=1",
                                       "--config-file=" + config.fileName()});
        // The address may arrive in pieces, so this reads on until there is a whole line. The wait
        // fails after 30 seconds without output or when the process has ended, and the result is
        // then "".
        while (m_daemon.waitForReadyRead(30000)) {
            if (m_daemon.canReadLine())
                return QString::fromUtf8(m_daemon.readLine()).trimmed();
        }
        return QString();
    }

private:
    QProcess m_daemon;
};

// A file manager's ShowItems on the bus: records each call's arguments and answers it.
class FakeFileManager : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return QString(); }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // False leaves a message unhandled, so that Qt answers it with an error; only ShowItems of
        // this interface is recorded.
        if (message.interface() != "org.freedesktop.FileManager1"
            || message.member() != "ShowItems")
            return false;
        {
            // The lock covers just the list and is released before the reply is sent. The call is
            // thus recorded by the time its caller gets an answer.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.append(message.arguments());
        }
        connection.send(message.createReply());
        return true;
    }
    // Returns a copy, so the test can compare it without holding the lock while further calls
    // arrive.
    QList<QVariantList> calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    // Mutable because calls() is const and has to lock it as well.
    mutable std::mutex m_mutex;
    QList<QVariantList> m_calls;
};

// Set for the child run of KilledRunReadsBack: the folder it downloads into.
const char ChildFolderVariable[] = "VELMAR_FILES_CHILD_FOLDER";

// A data folder with a download folder in it, the client's network manager trusting the
// testbed's CA, and a FileDownload over them whose opener records what it was asked to open.
class FileDownloadTest : public testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_TESTBED(m_env);
        ASSERT_TRUE(m_dir.isValid());
        setUpIn(m_dir.path());
    }

    void setUpIn(const QString &folder)
    {
        // Keeps its final slash, because names such as ".downloadstatus" are appended to it
        // directly.
        m_dataFolder = folder + "/data/";
        m_downloadFolder = m_dataFolder + "download";
        ASSERT_TRUE(QDir().mkpath(m_downloadFolder));
        // Needed before the first download: the testbed's addresses are HTTPS, and its
        // certificates are checked against this CA.
        m_manager.setCaCertificates(QSslCertificate::fromPath(m_env.value("TESTBED_CA")));
        m_download.reset(makeDownload());
    }

    // The caller owns the result. It works on the folders set at the time of the call, so making a
    // second one over the same folders stands for the next run of the client, and changing the
    // folders first moves it elsewhere.
    FileDownload *makeDownload()
    {
        return new FileDownload(&m_manager, m_downloadFolder, m_dataFolder,
                                [this](const QString &path) {
                                    // Nothing is really opened; the path is noted and success
                                    // reported.
                                    m_opened << path;
                                    return true;
                                });
    }

    QString url(const QString &attachId) const
    {
        return m_env.value("TESTBED_HTTPS_BASE") + "/meeting/file/" + attachId;
    }

    QByteArray served(const QString &name) const
    {
        QFile file(m_env.value("TESTBED_DIR") + "/web/files/" + name);
        // A different text from the one contents() gives on failure, so that two files that cannot
        // be read do not compare as equal.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }

    // Starts a download and returns every progress text the page got for it, up to its end
    // (101, -1 or -3).
    QStringList download(const QString &attachId, const QString &name)
    {
        // Connected before the download starts, and gone on return, so each call sees its own
        // reports only.
        Reports reports(m_download.get());
        m_download->slotDownloadFile(attachId, url(attachId), name);
        // The slot only starts the transfer; the rest happens while waitFor() lets events run.
        EXPECT_TRUE(waitFor([&] { return m_download->runningCount() == 0; }));
        const QStringList values = reports.values();
        const QString end = values.isEmpty() ? QString() : values.last();
        EXPECT_TRUE(end == "101" || end == "-1" || end == "-3")
            << "no end reported for " << attachId.toStdString();
        return values;
    }

    QStringList folderEntries() const
    {
        // Hidden and system entries are included, since QDir leaves them out by default and a
        // leftover of that kind must be noticed. The order is by name, which the comparisons with
        // fixed lists rely on.
        return QDir(m_downloadFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                | QDir::NoDotAndDotDot, QDir::Name);
    }

    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }

    TestbedEnv m_env;
    QTemporaryDir m_dir;
    QString m_dataFolder;
    QString m_downloadFolder;
    // Declared before m_download, which holds a pointer to it: members are destroyed in reverse
    // order, so the download goes first. The same order keeps the temporary folder until both are
    // gone.
    velmarQNetworkAccessManager m_manager;
    std::unique_ptr<FileDownload> m_download;
    QStringList m_opened;
};

TEST_F(FileDownloadTest, DownloadsArriveWholeAndReadFinished)
{
    // The id makes the address, served names the file with the expected bytes, and name is what
    // the page asks for. They differ on purpose: "empty" is served from empty.png but must be
    // saved as empty.txt.
    struct Case {
        const char *id;
        const char *served;
        QString name;
    };
    // An empty body and one without a length leave the percentage unknown.
    const Case cases[] = {{"attachment", "attachment.txt", "attachment.txt"},
                          {"minutes", "会议纪要.txt", QString::fromUtf8("会议纪要.txt")},
                          {"big", "big.bin", "big.bin"},
                          {"empty", "empty.png", "empty.txt"},
                          {"unsized", "attachment.txt", "unsized.txt"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        const QStringList progress = download(c.id, c.name);
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_EQ(progress.last(), "101");
        int last = 0;
        // Leaves out the last entry, the 101 that means finished. The values before it must lie
        // between 0 and 100 and never fall.
        for (int i = 0; i + 1 < progress.size(); ++i) {
            const int value = progress[i].toInt();
            EXPECT_TRUE(value >= last && value <= 100) << progress[i].toStdString();
            last = value;
        }
        const QString path = m_downloadFolder + '/' + c.name;
        EXPECT_EQ(contents(path), served(c.served));
        DownloadStatus *status = m_download->status();
        EXPECT_EQ(status->getDownloadStatus(c.id), 101);
        EXPECT_EQ(status->getFilename(c.id), path);
        // completedFile() gives a path only for what this client finished, whereas getFilename()
        // repeats what is stored; after a success both agree.
        EXPECT_EQ(status->completedFile(c.id), path);
    }
    // -2 stands for an id without an entry.
    EXPECT_EQ(m_download->status()->getDownloadStatus("never"), -2);
    EXPECT_EQ(m_download->status()->getFilename("never"), "");
    // Nothing but the finished files.
    EXPECT_EQ(folderEntries().size(), 5) << folderEntries().join(", ").toStdString();
    // The state file as the page's earlier versions wrote it: one group per attachment.
    QSettings file(m_dataFolder + ".downloadstatus", QSettings::IniFormat);
    // Read through a separate QSettings, so this checks the file on disk and its keys: the id is
    // the group, with url, filename and status in it.
    EXPECT_EQ(file.value("big/url").toString(), url("big"));
    EXPECT_EQ(file.value("big/filename").toString(), m_downloadFolder + "/big.bin");
    EXPECT_EQ(file.value("big/status").toInt(), 101);
}

TEST_F(FileDownloadTest, ErrorsAndDroppedConnectionsEndFailedWithNothingLeft)
{
    // A 500 answer, a connection closed halfway, an address the client does not fetch.
    for (const char *id : {"broken", "cut"}) {
        // Both kinds of failure must look the same to the page: -3 as the last report and in the
        // state, no 101 on the way, no file name and no partial file.
        SCOPED_TRACE(id);
        const QStringList progress = download(id, QString(id) + ".bin");
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_EQ(progress.last(), "-3");
        EXPECT_FALSE(progress.contains("101"));
        EXPECT_EQ(m_download->status()->getDownloadStatus(id), -3);
        EXPECT_EQ(m_download->status()->getFilename(id), "");
        EXPECT_EQ(m_download->status()->completedFile(id), "");
        EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(", ").toStdString();
    }
    Reports reports(m_download.get());
    const QString secret = m_dir.path() + "/secret.txt";
    // Opening for writing creates the file, so the refusal below cannot be due to a missing one.
    QFile(secret).open(QIODevice::WriteOnly);
    m_download->slotDownloadFile("local", QUrl::fromLocalFile(secret).toString(), "secret.txt");
    // Checked without letting events run: the address is refused within the call, with one error
    // box and no download started.
    EXPECT_EQ(reports.errors.size(), 1);
    EXPECT_EQ(m_download->runningCount(), 0);
    EXPECT_TRUE(folderEntries().isEmpty());
}

TEST_F(FileDownloadTest, OneNameTwiceGivesTwoFilesAndReplacesNothing)
{
    // A file that no download made; its name is taken, so the downloads have to move on to
    // numbered names.
    QFile mine(m_downloadFolder + "/same.txt");
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.write("the user's own file");
    mine.close();
    // Two at once under one name (each writes its own partial file), then a third.
    m_download->slotDownloadFile("attachment", url("attachment"), "same.txt");
    // No events run between the two calls, so the first cannot have finished when the second
    // starts.
    m_download->slotDownloadFile("minutes", url("minutes"), "same.txt");
    ASSERT_TRUE(waitFor([&] { return m_download->runningCount() == 0; }));
    download("attachment", "same.txt");

    EXPECT_EQ(contents(m_downloadFolder + "/same.txt"), "the user's own file");
    // Which of the first two downloads becomes "(1)" depends on the one that ends first, so the
    // contents are compared as a set. The three files hold two different contents, as "attachment"
    // was fetched twice.
    QSet<QByteArray> got;
    for (const char *name : {"same (1).txt", "same (2).txt", "same (3).txt"})
        got << contents(m_downloadFolder + '/' + name);
    EXPECT_EQ(got, (QSet<QByteArray>{served("attachment.txt"), served("会议纪要.txt")}));
    // The user's file and three downloads; a partial file left behind would make it five.
    EXPECT_EQ(folderEntries().size(), 4) << folderEntries().join(", ").toStdString();
    // Each attachment's state names its own file.
    EXPECT_EQ(contents(m_download->status()->getFilename("minutes")), served("会议纪要.txt"));
    // Fetching an id again moves its entry to the newest file. The third download began after the
    // other two had ended, so its number is certain.
    EXPECT_EQ(m_download->status()->getFilename("attachment"), m_downloadFolder + "/same (3).txt");
}

TEST_F(FileDownloadTest, NamesStayInTheFolderOrAreRefused)
{
    struct Case {
        QString given;
        QString saved; // empty: refused
    };
    // Slashes and backslashes both separate, and only the last part counts: "..\\..\\x" gives "x".
    // Refused are names whose last part is empty, "." or "..", and those with control characters,
    // such as "dir\\", which ends in a separator.
    const Case cases[] = {{"a/b", "b"},
                          {"..\\..\\x", "x"},
                          {"../x2", "x2"},
                          {"C:\\y", "y"},
                          {"/etc/z", "z"},
                          {"", ""},
                          {".", ""},
                          {"..", ""},
                          {"a/..", ""},
                          {"dir\\", ""},
                          {QString("bell\x07.txt"), ""},
                          {QString("line\nbreak"), ""},
                          {QString("del\x7f"), ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        // The function is checked by itself first, then the slot, which has to apply the same rule
        // before it touches the disk.
        EXPECT_EQ(FileDownload::safeFileName(c.given), c.saved);
        Reports reports(m_download.get());
        // Accepted cases leave their files in the folder, so a refused one is compared with the
        // state just before it, not with an empty folder.
        const QStringList before = folderEntries();
        if (c.saved.isEmpty()) {
            m_download->slotDownloadFile("attachment", url("attachment"), c.given);
            EXPECT_EQ(m_download->runningCount(), 0);
            EXPECT_EQ(reports.errors.size(), 1);
            EXPECT_EQ(folderEntries(), before);
        } else {
            EXPECT_EQ(download("attachment", c.given).last(), "101");
            EXPECT_EQ(contents(m_downloadFolder + '/' + c.saved), served("attachment.txt"));
        }
    }
    EXPECT_EQ(folderEntries(), (QStringList{"b", "x", "x2", "y", "z"}));
    // Nothing landed beside the download folder or above it.
    const auto all = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden;
    // Besides the download folder there are just the two hidden state files; "../x2" would
    // otherwise have landed here.
    EXPECT_EQ(QDir(m_dataFolder).entryList(all, QDir::Name),
              (QStringList{".downloadfiles", ".downloadstatus", "download"}));
    EXPECT_EQ(QDir(m_dir.path()).entryList(all), QStringList{"data"});
    // Ids of another form write nothing either.
    for (const QString &id : {QString(), QString("a/b"), QString("x y"), QString(65, 'a')}) {
        // The entry is dropped without a report, so reading it back gives -2 as for an unknown id.
        m_download->status()->setDownloadStatus(id, "u", "f", 101);
        EXPECT_EQ(m_download->status()->getDownloadStatus(id), -2);
        // Address and name are good here, so the id is the only reason for nothing to start.
        m_download->slotDownloadFile(id, url("attachment"), "ok.txt");
        EXPECT_EQ(m_download->runningCount(), 0);
    }
}

TEST_F(FileDownloadTest, CancelAndExitDeleteThePartialFile)
{
    Reports reports(m_download.get());
    // The partial file bears the final name with ".part" added. It reaches 4096 bytes and then
    // stays there, which gives the test a download that surely still runs.
    const QString part = m_downloadFolder + "/stall.bin.part";
    m_download->slotDownloadFile("stall", url("stall"), "stall.bin");
    // Half of the answer has arrived: the partial file holds it.
    ASSERT_TRUE(waitFor([&] { return QFileInfo(part).size() == 4096; }));
    // An id that is not running changes nothing for the others.
    m_download->slotCancelDownload("other");
    EXPECT_EQ(m_download->runningCount(), 1);
    m_download->slotCancelDownload("stall");
    // Cancelling takes effect within the call, with no events needed: the count is 0, -1 has been
    // reported and the partial file is gone.
    EXPECT_EQ(m_download->runningCount(), 0);
    ASSERT_FALSE(reports.progress.isEmpty());
    EXPECT_EQ(reports.progress.last(), qMakePair(QString("stall"), QString("-1")));
    EXPECT_FALSE(reports.values().contains("101"));
    EXPECT_EQ(m_download->status()->getDownloadStatus("stall"), -1);
    EXPECT_EQ(m_download->status()->getFilename("stall"), "");
    EXPECT_TRUE(folderEntries().isEmpty());

    // Destroyed while the download runs (the room window closes).
    m_download->slotDownloadFile("stall", url("stall"), "stall.bin");
    ASSERT_TRUE(waitFor([&] { return QFileInfo(part).size() == 4096; }));
    // The destructor has to end the transfer and delete the file itself, as no further event will
    // do it. The wait before makes sure that there was a partial file to delete.
    m_download.reset();
    EXPECT_TRUE(folderEntries().isEmpty());
    // A new object reads the stored state; a download that had not ended is reported as failed,
    // -3, not as running or cancelled.
    m_download.reset(makeDownload());
    EXPECT_EQ(m_download->status()->getDownloadStatus("stall"), -3);
}

TEST_F(FileDownloadTest, OpensOnlyFilesItCompletedInItsFolder)
{
    // Two completed downloads and a failed one, the starting point for the refusals below.
    ASSERT_EQ(download("attachment", "attachment.txt").last(), "101");
    ASSERT_EQ(download("minutes", "minutes.txt").last(), "101");
    ASSERT_EQ(download("broken", "broken.bin").last(), "-3");
    m_download->slotOpenFile("attachment");
    EXPECT_EQ(m_opened, QStringList{m_downloadFolder + "/attachment.txt"});
    m_opened.clear();

    DownloadStatus *status = m_download->status();
    // What the page stores is no reason to open anything.
    status->setDownloadStatus("planted", "", "/bin/sh", 101);
    // The path is that of a file really completed, but under another id: the pair of id and file
    // has to match.
    status->setDownloadStatus("attachment2", "", m_downloadFolder + "/attachment.txt", 101);
    // A completed file swapped for a link to something else, and one that is gone.
    const QString minutes = m_downloadFolder + "/minutes.txt";
    // The id and the path are still those of a completed download, but the path now leads out of
    // the folder through a link.
    ASSERT_TRUE(QFile::remove(minutes));
    ASSERT_TRUE(QFile::link("/etc/hostname", minutes));
    ASSERT_EQ(download("big", "big.bin").last(), "101");
    ASSERT_TRUE(QFile::remove(m_downloadFolder + "/big.bin"));
    // In order: a stored foreign path, a stored id for another's file, a file turned into a link,
    // a deleted file, a failed download, an unknown id and one of a form that is not accepted.
    for (const char *id : {"planted", "attachment2", "minutes", "big", "broken", "never", "../x"}) {
        m_download->slotOpenFile(id);
        // Showing the location goes through the same checks as opening, so m_opened must not even
        // get the folder.
        m_download->slotOpenFileLocation(id);
    }
    EXPECT_TRUE(m_opened.isEmpty()) << m_opened.join(", ").toStdString();
    // Ready again once downloaded anew.
    ASSERT_EQ(download("big", "big.bin").last(), "101");
    // Shows that the refusal of "big" came from the missing file and is not kept against its id.
    m_download->slotOpenFile("big");
    EXPECT_EQ(m_opened, QStringList{m_downloadFolder + "/big.bin"});
}

TEST_F(FileDownloadTest, LocationShowsTheFileInTheFileManagerOrOpensTheFolder)
{
    // The blank, the '#' and the characters outside ASCII all need encoding in a file URI; a plain
    // '#' would start a fragment.
    const QString name = "min utes#1 文件.txt";
    ASSERT_EQ(download("minutes", name).last(), "101");
    PrivateBus bus;
    const QString address = bus.start(m_dir.path());
    VELMAR_REQUIRE_PEER(!address.isEmpty(), "dbus-daemon did not start");
    // Qt keeps named connections until they are closed by name. A local object does that even when
    // an ASSERT returns early, and since it is declared after the bus, the daemon is still there
    // at that time.
    struct Connections {
        ~Connections()
        {
            QDBusConnection::disconnectFromBus("velmar-client");
            QDBusConnection::disconnectFromBus("file-manager");
        }
    } connections;
    // Two connections, so that the client and the file manager talk through the daemon like
    // separate programs.
    const QDBusConnection client = QDBusConnection::connectToBus(address, "velmar-client");
    QDBusConnection service = QDBusConnection::connectToBus(address, "file-manager");
    ASSERT_TRUE(client.isConnected() && service.isConnected());
    m_download->setFileManager(new FileManagerShow(client));

    // No file manager on the bus: the folder, through the opener.
    m_download->slotOpenFileLocation("minutes");
    // That nobody owns the name is learned from the bus's answer, so the folder is opened some
    // time after the slot returns.
    EXPECT_TRUE(waitFor([&] { return !m_opened.isEmpty(); }));
    EXPECT_EQ(m_opened, QStringList{m_downloadFolder});
    m_opened.clear();

    FakeFileManager fileManager;
    // The object is registered before the name: once the name is owned, a call may arrive and must
    // find the object.
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/FileManager1", &fileManager));
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
    // What no download of this client completed reaches neither; calls keep their order, so
    // the recorded file's call arriving alone shows that the first made none.
    m_download->status()->setDownloadStatus("planted", "", m_downloadFolder + "/" + name, 101);
    // Stored as finished with the right path, but never downloaded under this id, so it must cause
    // no call.
    m_download->slotOpenFileLocation("planted");
    m_download->slotOpenFileLocation("minutes");
    ASSERT_TRUE(waitFor([&] { return !fileManager.calls().isEmpty(); }));
    // Slashes are left out of the encoding to keep the path readable as a path; the blank becomes
    // %20 and the '#' %23.
    const QString uri = "file://" + QString::fromLatin1(QUrl::toPercentEncoding(
                                        m_downloadFolder + "/" + name, "/"));
    // One call with two arguments: the list of URIs and an empty startup id.
    EXPECT_EQ(fileManager.calls(),
              (QList<QVariantList>{{QStringList{uri}, QString()}}));
    EXPECT_TRUE(m_opened.isEmpty()) << m_opened.join(", ").toStdString();
    // fileManager is destroyed before the connection that it is registered on, so it is taken off
    // while it still exists.
    service.unregisterObject("/org/freedesktop/FileManager1");
}

TEST_F(FileDownloadTest, MissingFolderStartsNothing)
{
    // The fixture has made the folder; it is removed after the FileDownload was built, so the
    // check has to happen when a download starts.
    ASSERT_TRUE(QDir(m_downloadFolder).removeRecursively());
    Reports reports(m_download.get());
    m_download->slotDownloadFile("attachment", url("attachment"), "attachment.txt");
    // Fatal on failure, because the next lines read the first entry.
    ASSERT_EQ(reports.errors.size(), 1);
    EXPECT_EQ(reports.errors[0].first, QString::fromUtf8("下载失败"));
    EXPECT_EQ(reports.errors[0].second,
              QString::fromUtf8("保存路径不存在:") + m_downloadFolder);
    EXPECT_EQ(m_download->runningCount(), 0);
}

// A run killed while it downloads: the next run reads back what completed, finds the cut
// download failed and its partial file gone.
TEST_F(FileDownloadTest, KilledRunReadsBack)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(ChildFolderVariable, m_dir.path() + "/child");
    child.setProcessEnvironment(environment);
    // Errors of the child go straight to this run's output, while its standard output stays
    // readable for the word that is waited for.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Starts this same test program again, limited to the one test that does the downloading.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=FileDownloadChild.DownloadUntilKilled"});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray said;
    ASSERT_TRUE(waitFor([&] {
        // The word may arrive in parts, so the output is collected. The wait also stops when the
        // child has ended, so a child that fails early does not cost the full 30 seconds.
        said += child.readAllStandardOutput();
        return said.contains("downloading") || child.state() == QProcess::NotRunning;
    }, 30000));
    ASSERT_TRUE(said.contains("downloading")) << said.toStdString();
    // Ends the child without running its destructors, so the partial file stays and the state
    // remains as last written.
    child.kill();
    ASSERT_TRUE(child.waitForFinished());

    // The object over the fixture's own folder goes first; the next one is built over the child's
    // folder.
    m_download.reset();
    m_dataFolder = m_dir.path() + "/child/data/";
    m_downloadFolder = m_dataFolder + "download";
    // Has to be checked before the new object is made: it shows that the partial file was there,
    // and so that making the object is what removes it.
    ASSERT_TRUE(QFileInfo::exists(m_downloadFolder + "/stall.bin.part"));
    m_download.reset(makeDownload());
    DownloadStatus *status = m_download->status();
    EXPECT_EQ(status->getDownloadStatus("attachment"), 101);
    EXPECT_EQ(status->getFilename("attachment"), m_downloadFolder + "/attachment.txt");
    EXPECT_EQ(status->getDownloadStatus("stall"), -3);
    EXPECT_EQ(folderEntries(), QStringList{"attachment.txt"});
    m_download->slotOpenFile("attachment");
    // The interrupted download adds nothing to m_opened, although its entry is still in the state.
    m_download->slotOpenFile("stall");
    EXPECT_EQ(m_opened, QStringList{m_downloadFolder + "/attachment.txt"});
}

// The child of KilledRunReadsBack; passes at once in a normal run.
TEST(FileDownloadChild, DownloadUntilKilled)
{
    const QString folder = qEnvironmentVariable(ChildFolderVariable);
    // The variable is set only by the parent test, so an ordinary run of all tests ends here.
    if (folder.isEmpty())
        return;
    // This test has no fixture, so it builds the testbed access, the manager and the folders
    // itself, in the layout that setUpIn() uses.
    TestbedEnv env;
    ASSERT_TRUE(env.valid());
    velmarQNetworkAccessManager manager;
    manager.setCaCertificates(QSslCertificate::fromPath(env.value("TESTBED_CA")));
    const QString data = folder + "/data/";
    ASSERT_TRUE(QDir().mkpath(data + "download"));
    FileDownload download(&manager, data + "download", data, [](const QString &) { return true; });
    const QString base = env.value("TESTBED_HTTPS_BASE") + "/meeting/file/";
    download.slotDownloadFile("attachment", base + "attachment", "attachment.txt");
    // The first download has to be complete before the second begins, so that the parent finds one
    // finished and one cut off.
    ASSERT_TRUE(waitFor([&] { return download.runningCount() == 0; }));
    download.slotDownloadFile("stall", base + "stall", "stall.bin");
    const QString part = data + "download/stall.bin.part";
    // The word must not be sent earlier: the parent kills at once and then expects the partial
    // file on disk.
    ASSERT_TRUE(waitFor([&] { return QFileInfo(part).size() == 4096; }));
    printf("downloading\n");
    // Standard output is a pipe here and is buffered in blocks; without the flush the parent would
    // wait in vain.
    fflush(stdout);
    // Until the parent kills it.
    waitFor([] { return false; }, 60000);
}

} // namespace
