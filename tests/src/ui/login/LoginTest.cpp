/*
 * Drives the login dialog through its widgets against a testbed web service and checks its texts,
 * its phase, and what it stores and sends. A test calls configure() first, because openLogin()
 * hands the controller built there to the dialog. The dialog's HTTPS traffic passes through a
 * relay that can be switched to produce faults, while service() asks the web service directly. The
 * wait timer fires only through fireWaitTimer(), so a timeout comes exactly where a test puts it.
 */
#include "src/ui/login/LoginTestSupport.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QListWidget>
#include <QMovie>
#include <QProgressBar>
#include <QUuid>

namespace {

// The dialog's texts as UTF-8 bytes; a changed wording in the dialog has to be changed here too.
const char kWrongPassword[] = "用户名或者密码错误";
const char kNetworkFault[] = "登录异常，请检查网络连接或稍候再试";
const char kTimedOut[] = "服务器连接超时";

class LoginTest : public LoginFixture
{
};

// The remembered names in plain text: the file holds base64 over names that each end in a comma,
// such as "alice,abob,". An unreadable file gives a marker, so it cannot pass for an empty list.
QString names(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(QByteArray::fromBase64(f.readAll()))
                                       : QString("<unreadable>");
}

// Each failure shows its text and leaves a dialog in which logging in then works.
TEST_F(LoginTest, LoginTable)
{
    configure("v0.0.0001");
    enum Fault { None, WrongPassword, ClosedPort, Untrusted, WrongHost, Silent };
    const struct {
        const char *user;
        const char *password;
        Fault fault;
        // Also selects the branch below: rows without a text must log in and need userid and
        // nickname, the others leave both null.
        const char *text; // nullptr: the dialog accepts
        const char *userid;
        const char *nickname;
    } cases[] = {
        {"alice", "alice-pass", None, nullptr, "10001", "爱丽丝"},
        {"carol", "密码 carol", None, nullptr, "10003", "卡罗尔"},
        {"erin", "  erin-pass ", None, nullptr, "10005", "Erin"}, // "030014"; blanks trimmed
        {"alice", "wrong", WrongPassword, kWrongPassword, nullptr, nullptr},
        {"alice", "alice-pass", ClosedPort, kNetworkFault, nullptr, nullptr},
        {"alice", "alice-pass", Untrusted, kNetworkFault, nullptr, nullptr},
        {"alice", "alice-pass", WrongHost, kNetworkFault, nullptr, nullptr},
        {"alice", "alice-pass", Silent, kTimedOut, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        // The fault is printed as its enum number: "alice fault 5" is the Silent row.
        SCOPED_TRACE(std::string(c.user) + " fault " + std::to_string(c.fault));
        // The version check also goes through the relay, so it has to forward properly before the
        // dialog opens.
        m_relay->forwardTo(port("TESTBED_HTTPS_PORT"));
        Login *login = openLogin();
        ASSERT_TRUE(versionCheckDone());
        // The answered version check leaves the phase as it is; it moves on when a login is typed.
        EXPECT_EQ(login->phase(), Login::VersionCheck);
        EXPECT_EQ(info(), "");

        // The fault is set after the version check has been answered, so it hits the login check
        // alone.
        switch (c.fault) {
        case ClosedPort: m_relay->close(); break;
        case Untrusted: m_relay->forwardTo(port("TESTBED_HTTPS_UNTRUSTED_PORT")); break;
        case WrongHost: m_relay->forwardTo(port("TESTBED_HTTPS_WRONGHOST_PORT")); break;
        case Silent: m_relay->silent(); break;
        // None and WrongPassword keep the relay forwarding; the wrong password is refused by the
        // service itself.
        default: break;
        }
        typeLogin(QString::fromUtf8(c.user), QString::fromUtf8(c.password));
        EXPECT_FALSE(button("btnLogin")->isEnabled()) << "busy while the check runs";
        // The timer is fired once the relay holds the silent connection, so the timeout meets a
        // check that is really under way.
        if (c.fault == Silent) {
            ASSERT_TRUE(waitFor([this] { return m_relay->silentConnections() > 0; }));
            fireWaitTimer();
        }
        if (!c.text) {
            ASSERT_TRUE(waitFor([login] { return !login->isVisible(); }));
            EXPECT_EQ(login->result(), QDialog::Accepted);
            EXPECT_EQ(login->phase(), Login::LoggedIn);
            EXPECT_EQ(login->userId(), QString::fromUtf8(c.userid));
            EXPECT_EQ(login->nickname(), QString::fromUtf8(c.nickname));
            EXPECT_EQ(m_glue->nickname(), QString::fromUtf8(c.nickname));
            // The data folder is shared by the rows, so names of earlier logins may stand before
            // this one; just the end of the list is compared.
            EXPECT_TRUE(names(m_data + "Config/user.ini").endsWith(QString(c.user) + ","));
            continue;
        }
        ASSERT_TRUE(waitFor([this, &c] { return info() == QString::fromUtf8(c.text); }))
            << info().toStdString();
        EXPECT_EQ(login->phase(), Login::Idle);
        EXPECT_TRUE(login->isVisible());
        EXPECT_TRUE(button("btnLogin")->isEnabled());

        // Then logging in works. The silent row's check is still open (a timed-out check is
        // left to end on its own, so that a late answer can be seen to decide nothing) until
        // the switch cuts its connection; the next check waits for that end, which Qt would
        // otherwise report to a request queued on the same host at that moment as well.
        m_relay->forwardTo(port("TESTBED_HTTPS_PORT"));
        ASSERT_TRUE(waitFor([this] { return m_glue->pendingHttpRequests() == 0; }));
        typeLogin("alice", "alice-pass");
        ASSERT_TRUE(waitFor([login] { return !login->isVisible(); })) << info().toStdString();
        EXPECT_EQ(login->result(), QDialog::Accepted);
        EXPECT_EQ(login->userId(), "10001");
    }
}

// The version check is held by the server and times out; a wrong-password login follows.
// The old check's "000000" arriving first must not log anybody in.
TEST_F(LoginTest, LateVersionAnswerNeverAcceptsTheLogin)
{
    // Twelve hex digits, new for each run, so that requests held for another run are not counted
    // or released here.
    const QString token = QUuid::createUuid().toString(QUuid::Id128).left(12);
    configure("v0.0.0001-hold-" + token);
    // Waits until exactly n requests with this token are held. Each poll is a request of its own,
    // sent past the relay.
    auto waiting = [this, &token](int n) {
        return waitFor([this, &token, n] {
            return service("held?token=" + token).value("waiting").toInt() == n;
        });
    };
    Login *login = openLogin();
    // Counts answers reaching the dialog. Being queued, the count rises in a later turn of the
    // event loop, after slots that the signal calls directly have run.
    int answers = 0;
    QObject::connect(login, &Login::sigAnswer, login, [&answers] { ++answers; },
                     Qt::QueuedConnection);
    ASSERT_TRUE(waiting(1));
    fireWaitTimer();
    EXPECT_EQ(info(), kTimedOut);

    typeLogin("alice", "wrong");
    // Two are held now: the timed-out version check and the new login check. Releasing before the
    // second has arrived would not test an old answer during a running login.
    ASSERT_TRUE(waiting(2));
    service("release?token=" + token);
    ASSERT_TRUE(waitFor([&answers] { return answers == 1; }));
    // The old answer has been delivered, yet the dialog must still be waiting for the login's own
    // answer.
    EXPECT_EQ(login->phase(), Login::LoginCheck);
    EXPECT_TRUE(login->isVisible());
    EXPECT_NE(login->result(), QDialog::Accepted);

    // The second release lets the login check's answer go, and that one decides.
    service("release?token=" + token);
    ASSERT_TRUE(waitFor([this] { return info() == kWrongPassword; })) << info().toStdString();
    EXPECT_EQ(login->phase(), Login::Idle);
    EXPECT_NE(login->result(), QDialog::Accepted);
}

// The checks' form fields as the service received them.
TEST_F(LoginTest, ChecksSendTheHashedPasswordsAndTheVersion)
{
    configure("v0.0.0001");
    // The service may already have recorded requests for this user, so the test looks for one more
    // than before.
    const int before = service("requests?user=erin").value("requests").toArray().size();
    Login *login = openLogin();
    ASSERT_TRUE(versionCheckDone());
    typeLogin("erin", "erin-pass");
    ASSERT_TRUE(waitFor([login] { return !login->isVisible(); }));
    const QJsonArray requests = service("requests?user=erin").value("requests").toArray();
    ASSERT_EQ(requests.size(), before + 1);
    // An array of name and value pairs, in the order sent: user, MD5 of the password in hex,
    // version. Index 1 is the value.
    const QJsonArray form = requests.last().toObject().value("form").toArray();
    ASSERT_EQ(form.size(), 3);
    EXPECT_EQ(form[0].toArray()[1].toString(), "erin");
    EXPECT_EQ(form[1].toArray()[1].toString(),
              QCryptographicHash::hash("erin-pass", QCryptographicHash::Md5).toHex());
    EXPECT_EQ(form[2].toArray()[1].toString(), "v0.0.0001");
}

TEST_F(LoginTest, RememberedNamesInTheDialog)
{
    {
        // Written before the dialog exists, and closed by the end of the block so that the content
        // is on disk when it is read. "abob" ends in "bob" on purpose: cutting the text "bob," out
        // wherever it occurs would turn "alice,abob,bob," into "alice,a".
        QFile f(m_data + "Config/user.ini");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("alice,abob,bob,").toBase64());
    }
    configure("v0.0.0001");
    Login *login = openLogin();
    auto *list = login->findChild<QListWidget *>("tblUserNameList");
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->data(Qt::UserRole).toString(), "bob"); // the last one on top
    EXPECT_EQ(edit("edtusername")->text(), "bob");
    EXPECT_TRUE(list->isHidden());
    EXPECT_EQ(QFileInfo(m_data + "Config/user.ini").permissions() & 0x7077,
              QFileDevice::ReadOwner);

    // The list opens, a row picks its name.
    ASSERT_TRUE(versionCheckDone());
    button("btnSelectUser")->click();
    EXPECT_TRUE(list->isVisible());
    // The list runs opposite to the file: row 0 is "bob", row 1 "abob", row 2 "alice". The signal
    // is emitted directly, so no mouse position is needed.
    emit list->itemClicked(list->item(1));
    EXPECT_EQ(edit("edtusername")->text(), "abob");
    EXPECT_TRUE(list->isHidden());
    EXPECT_FALSE(button("btnSelectUser")->isChecked());

    // Deleting "bob" leaves "abob".
    QWidget *row = list->itemWidget(list->item(0));
    ASSERT_NE(row, nullptr);
    row->findChild<QPushButton *>("btnDeleteUser")->click();
    // The row may go after the click has returned, so the count is waited for before the file is
    // read.
    ASSERT_TRUE(waitFor([list] { return list->count() == 2; }));
    EXPECT_EQ(names(m_data + "Config/user.ini"), "alice,abob,");

    // A login moves its name to the end.
    typeLogin("alice", "alice-pass");
    ASSERT_TRUE(waitFor([login] { return !login->isVisible(); }));
    // "alice,abob," becomes "abob,alice,": the name is moved, not added a second time, and the
    // next dialog would offer it first.
    EXPECT_EQ(names(m_data + "Config/user.ini"), "abob,alice,");
}

// Empty fields send nothing; the web pages open in the browser; the images are built in.
TEST_F(LoginTest, DialogBasics)
{
    configure("v0.0.0001");
    Login *login = openLogin();
    ASSERT_TRUE(versionCheckDone());
    // Blanks are trimmed from the password, so three of them count as empty. The phase staying at
    // VersionCheck shows that no login check began.
    typeLogin("alice", "   ");
    EXPECT_EQ(info(), "用户名或者密码不能为空");
    EXPECT_EQ(login->phase(), Login::VersionCheck);
    EXPECT_TRUE(button("btnLogin")->isEnabled());

    button("btnRegister")->click();
    button("btnFindPW")->click();
    const QString root = "http://" + m_env.value("TESTBED_ADDRESS") + "/";
    // The fixture's openUrl records the addresses in click order, and no browser starts.
    ASSERT_EQ(m_opened.size(), 2u);
    EXPECT_EQ(m_opened[0], QUrl(root + "website/register.html"));
    EXPECT_EQ(m_opened[1], QUrl(root + "website/findback.html"));

    QMovie movie(":/Resources/login/login_movie.gif");
    EXPECT_TRUE(movie.isValid());
    // More than one frame means that the picture is really animated.
    EXPECT_GT(movie.frameCount(), 1);
    EXPECT_FALSE(QIcon(":/Resources/velmar.ico").pixmap(32, 32).isNull());
    // A missing or undecodable picture gives an empty size, so comparing sizes also proves that
    // each state's picture is there.
    for (const char *state : {"normal", "hover", "active"})
        EXPECT_EQ(QImage(QString(":/Resources/login/deleteNumber-%1.png").arg(state)).size(),
                  QSize(15, 15));
}

} // namespace
