/*
 * Runs the login dialog against a test server and checks what follows the version check: the
 * offer, the download, the signature check and the start of the update. Both update files begin
 * with old content, so a changed file shows what was kept and an unchanged one shows that a failed
 * run left it alone. A test calls configure() and sets up the box answerer before it opens the
 * dialog, because the version check starts then. Started programs are recorded in m_started,
 * except where a test asks for a real start.
 */
#include "src/ui/login/LoginTestSupport.h"

#include "ui/UpdateDownload.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProgressBar>

namespace {

const char kOld[] = "the old file";
// The tests compare these texts as whole strings, so they must match the dialog's messages
// exactly, markup included.
const char kNoUpdateProgram[] =
    "<p>升级包已通过签名校验并保存在数据目录中，但还没有可以安装它的升级程序</p>";
const char kDownloadFailed[] = "<p>升级文件下载失败，没有保存任何文件</p>";
const char kBadSignature[] = "<p>升级文件未通过签名校验，已被丢弃</p>";
const char kNoKey[] = "<p>没有配置升级签名密钥，无法校验升级文件，没有保存任何文件</p>";
const char kCreateFailed[] = "<p>无法在数据目录中保存升级文件</p>";

class UpdateTest : public LoginFixture
{
protected:
    void SetUp() override
    {
        // m_data belongs to the base fixture, so its set-up comes before files are written there.
        LoginFixture::SetUp();
        for (const char *name : {"update.zip", "velmar_update"}) {
            QFile f(m_data + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(kOld);
        }
    }

    QByteArray dataFile(const char *name)
    {
        QFile f(m_data + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Everything in the data folder but the settings, the log and the names.
    QStringList dataFiles()
    {
        // Hidden files are listed too, so a partial download under a dot name would show up.
        // entryList() sorts by name, which lets the tests compare with a fixed list.
        QStringList files = QDir(m_data).entryList(QDir::Files | QDir::Hidden);
        files.removeAll("velmar.log");
        return files;
    }

    // The first version is the one the client was configured with, the second the one the server
    // offers.
    QString prompt(const std::string &version)
    {
        return QString::fromStdString("<p>当前版本:" + version + "</p></br><p>更新版本:")
               + m_env.value("TESTBED_WEB_VERSION") + "</p>";
    }
};

// The same version offers nothing; a declined offer leaves the dialog ready for a login.
TEST_F(UpdateTest, OffersFollowTheServerVersion)
{
    for (bool same : {true, false}) {
        SCOPED_TRACE(same ? "same version" : "declined");
        // The framework sets the fixture up once per test, not once per round. Tearing it down and
        // setting it up by hand gives each round fresh files, and the framework's own TearDown()
        // then matches the last SetUp().
        ASSERT_NO_FATAL_FAILURE(TearDown());
        ASSERT_NO_FATAL_FAILURE(SetUp());
        configure(same ? m_env.value("TESTBED_WEB_VERSION") : QString("v0.0.5"));
        MsgBoxAnswerer boxes;
        boxes.answer({false});
        Login *login = openLogin();
        ASSERT_TRUE(versionCheckDone());
        EXPECT_EQ(login->phase(), Login::VersionCheck);
        EXPECT_EQ(login->updateMode(), Login::NoUpdate);
        EXPECT_TRUE(login->isVisible());
        EXPECT_TRUE(button("btnLogin")->isEnabled());
        EXPECT_EQ(dataFile("update.zip"), kOld);
        if (same) {
            EXPECT_TRUE(boxes.seen().empty());
            continue;
        }
        ASSERT_EQ(boxes.seen().size(), 1u);
        EXPECT_TRUE(boxes.seen()[0].cancelShown);
        EXPECT_EQ(boxes.seen()[0].text, prompt("v0.0.5"));
    }
}

// Every offered or demanded update: what is kept, what the user is told, what starts.
TEST_F(UpdateTest, UpdateTable)
{
    // The suffix of the version selects how the server behaves, such as a bad signature or a short
    // file. "v0.0.5" leads to the package and "v0.1.0" to the full program. A verified package is
    // kept but still brings a message, because no update program is present to install it.
    const struct {
        const char *version;
        bool withKey;
        bool demanded;
        const char *kept;    // the data file that must change, or nullptr
        const char *message; // nullptr: none
    } cases[] = {
        {"v0.0.5", true, false, "update.zip", kNoUpdateProgram},
        {"v0.0.5-demand", true, true, "update.zip", kNoUpdateProgram},
        {"v0.1.0", true, false, "velmar_update", nullptr},
        {"v0.0.5-badsig", true, false, nullptr, kBadSignature},
        {"v0.1.0-badsig", true, false, nullptr, kBadSignature},
        {"v0.0.5-redirect", true, false, nullptr, kDownloadFailed},
        {"v0.0.5-error", true, false, nullptr, kDownloadFailed},
        {"v0.1.0-short", true, false, nullptr, kDownloadFailed},
        {"v0.0.5", false, false, nullptr, kNoKey},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.version) + (c.withKey ? "" : " without a key"));
        ASSERT_NO_FATAL_FAILURE(TearDown());
        ASSERT_NO_FATAL_FAILURE(SetUp());
        // The comparison with m_started at the end of the round must see this row's starts alone.
        m_started.clear();
        configure(c.version, c.withKey);
        MsgBoxAnswerer boxes;
        Login *login = openLogin();
        // The dialog hides itself after a failed download as well as after a good one, so this
        // wait serves each row.
        ASSERT_TRUE(waitFor([login] { return !login->isVisible(); })) << "no update ran";
        EXPECT_EQ(login->result(), QDialog::Rejected);
        EXPECT_EQ(login->phase(), Login::DownloadEnded);

        ASSERT_GE(boxes.seen().size(), 1u);
        EXPECT_EQ(boxes.seen()[0].title, "升级确认");
        EXPECT_EQ(boxes.seen()[0].text, prompt(c.version));
        EXPECT_EQ(boxes.seen()[0].cancelShown, !c.demanded);
        // This must be an ASSERT, since the next check reads the second box.
        ASSERT_EQ(boxes.seen().size(), c.message ? 2u : 1u);
        if (c.message) {
            EXPECT_EQ(boxes.seen()[1].text, QString::fromUtf8(c.message));
        }

        for (const char *name : {"update.zip", "velmar_update"}) {
            // QByteArray compares the characters, where two plain pointers would be compared by
            // address. For "v0.1.0" this makes velmar_update the changed file, and update.zip must
            // still hold the old text.
            const bool kept = c.kept && QByteArray(c.kept) == name;
            EXPECT_EQ(dataFile(name), kept ? testbedFile(name) : QByteArray(kOld)) << name;
        }
        EXPECT_EQ(dataFiles(), QStringList({"update.zip", "velmar_update"}))
            << "no partial file is left";
        const bool program = c.kept && QByteArray(c.kept) == "velmar_update";
        // A package that nothing can install ends as NoUpdate, although its file was kept.
        EXPECT_EQ(login->updateMode(), program ? Login::FullProgram : Login::NoUpdate);
        if (program) {
            EXPECT_TRUE(QFileInfo(m_data + "velmar_update").isExecutable());
        }
        // The dialog is destroyed before m_started is read, so a start made as late as its
        // destruction is counted too.
        m_login.reset();
        // A record reads as the program, its arguments if there are some, then " in " and the
        // working folder.
        const std::vector<QString> started =
            program ? std::vector<QString>{m_data + "velmar_update in " + m_data}
                    : std::vector<QString>{};
        EXPECT_EQ(m_started, started);
    }
}

// A verified program really starts, in the data folder, with no arguments; with an update
// program beside the program folder, a verified package starts that one there, given the data
// folder.
TEST_F(UpdateTest, VerifiedUpdatesStart)
{
    {
        SCOPED_TRACE("program");
        configure("v0.1.0");
        MsgBoxAnswerer boxes;
        LoginContext c = context();
        // Replaces the recording function with the one LoginContext::make() supplies, so a real
        // process is started.
        c.startProgram = LoginContext::make(nullptr, nullptr, nullptr, {}, {}).startProgram;
        Login *login = openLogin(c);
        ASSERT_TRUE(waitFor([login] { return !login->isVisible(); }));
        EXPECT_EQ(dataFile("velmar_update"), testbedFile("velmar_update"));
        m_login.reset();
        const QString marker = m_data + "velmar_update.ran";
        // The program runs as a separate process, so its marker file may be missing or half
        // written at first. The closing newline shows that the line is complete.
        ASSERT_TRUE(waitFor([&marker] {
            QFile f(marker);
            return f.open(QIODevice::ReadOnly) && f.readAll().endsWith('\n');
        }));
        QFile f(marker);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(f.readAll()),
                  "velmar_update ran in " + QDir(m_data).absolutePath() + " with 0 arguments\n");
    }
    {
        SCOPED_TRACE("package");
        ASSERT_NO_FATAL_FAILURE(TearDown());
        ASSERT_NO_FATAL_FAILURE(SetUp());
        // This is the sibling of the program folder: for "/a/program" the path is "/a/update".
        const QString updater = QDir::cleanPath(m_program + "/../update");
        {
            QFile f(updater);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\n");
            // The update program must be executable to be used. Its content hardly matters here,
            // as the start is recorded and not carried out.
            ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        configure("v0.0.5");
        MsgBoxAnswerer boxes;
        Login *login = openLogin();
        ASSERT_TRUE(waitFor([login] { return !login->isVisible(); }));
        // With an update program present, the message about a package that can't be installed must
        // not appear, and the mode below stays Package.
        EXPECT_EQ(boxes.seen().size(), 1u) << "only the offer";
        EXPECT_EQ(dataFile("update.zip"), testbedFile("update.zip"));
        EXPECT_EQ(login->updateMode(), Login::Package);
        m_login.reset();
        EXPECT_EQ(m_started, std::vector<QString>{updater + " " + m_data + " in "
                                                  + QFileInfo(updater).absolutePath()});
    }
}

TEST_F(UpdateTest, AFileThatCannotBeCreatedEndsTheDialogWithAMessage)
{
    configure("v0.0.5");
    MsgBoxAnswerer boxes;
    LoginContext c = context();
    // A folder that doesn't exist makes creation fail even for root, which missing write
    // permission would not.
    c.dataFolder = m_dir.path() + "/no such folder/";
    Login *login = openLogin(c);
    ASSERT_TRUE(waitFor([login] { return !login->isVisible(); }));
    ASSERT_EQ(boxes.seen().size(), 2u);
    EXPECT_EQ(boxes.seen()[1].text, QString::fromUtf8(kCreateFailed));
    EXPECT_EQ(login->updateMode(), Login::NoUpdate);
    m_login.reset();
    EXPECT_TRUE(m_started.empty());
}

TEST_F(UpdateTest, ClosingMidDownloadKeepsNothingAndStartsNothing)
{
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "close button");
        ASSERT_NO_FATAL_FAILURE(TearDown());
        ASSERT_NO_FATAL_FAILURE(SetUp());
        m_started.clear();
        configure("v0.1.0-stall");
        MsgBoxAnswerer boxes;
        Login *login = openLogin();
        auto *bar = login->findChild<QProgressBar *>("progressBar");
        // Waiting for the first progress makes sure that the close hits a download that is under
        // way.
        ASSERT_TRUE(waitFor([bar] { return bar->value() > 0; }))
            << "the download never ran: phase " << login->phase() << ", "
            << info().toStdString() << ", " << boxes.seen().size() << " boxes";
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(login->updateMode(), Login::FullProgram);
        if (escape) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(login, &key);
        } else {
            button("btnLoginClose")->click();
        }
        // Nothing is waited for from here on: closing must itself stop the download, remove the
        // partial file and reset the mode before it returns.
        EXPECT_FALSE(login->isVisible());
        EXPECT_EQ(login->result(), QDialog::Rejected);
        EXPECT_EQ(login->updateMode(), Login::NoUpdate);
        EXPECT_EQ(dataFiles(), QStringList({"update.zip", "velmar_update"}));
        EXPECT_EQ(dataFile("velmar_update"), kOld);
        m_login.reset();
        EXPECT_TRUE(m_started.empty());
        // The one box is the offer; a user who closes the dialog gets no message about a failed
        // download.
        EXPECT_EQ(boxes.seen().size(), 1u);
    }
}

// The size bound, on the download itself.
TEST_F(UpdateTest, ADownloadLargerThanTheBoundIsNotKept)
{
    configure("v0.0.5");
    // The small bound comes first, while velmar_update still holds the old text that its check
    // expects. The second round fetches the same file under the default bound and replaces that
    // text.
    for (qint64 bound : {qint64(16), UpdateDownload::DefaultMaxBytes}) {
        SCOPED_TRACE(bound);
        UpdateDownload download(m_network.get(), m_env.value("TESTBED_CA"));
        download.setMaxBytes(bound);
        // -1 stands for "not finished"; the wait below relies on the results of finished() being
        // zero or more.
        int result = -1;
        QObject::connect(&download, &UpdateDownload::finished, [&result](int r) { result = r; });
        download.start(QUrl(m_env.value("TESTBED_HTTPS_BASE") + "/client/download?version=x"),
                       m_data + "velmar_update", m_env.value("TESTBED_UPDATE_PUBKEY"), true);
        ASSERT_TRUE(waitFor([&result] { return result >= 0; }));
        EXPECT_EQ(result, bound == 16 ? UpdateDownload::DownloadFailed : UpdateDownload::Saved);
        EXPECT_EQ(dataFile("velmar_update"), bound == 16 ? QByteArray(kOld) : testbedFile("velmar_update"));
        EXPECT_EQ(dataFiles(), QStringList({"update.zip", "velmar_update"}));
    }
}

} // namespace
