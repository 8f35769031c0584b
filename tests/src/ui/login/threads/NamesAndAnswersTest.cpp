/*
 * Checks the parts of the login that need neither a dialog nor a server: the file of remembered
 * names, the reading of a login answer, the choice of update and the password hash. The name tests
 * work on a real file in a temporary folder and compare the object's list with the bytes on disk.
 * The others are mostly tables that pass plain values to static functions and compare the results.
 */
#include "ui/Login.h"
#include "ui/LoginAnswer.h"
#include "ui/RememberedNames.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QCryptographicHash>
#include <QDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace {

// The marker keeps a file that can't be opened apart from an empty one, which gives an empty
// array.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QString fileNames(const QString &path)
{
    return QString::fromUtf8(QByteArray::fromBase64(fileBytes(path)));
}

void writeNames(const QString &path, const QByteArray &plain)
{
    // RememberedNames leaves its file read-only, so the owner's write permission is set before
    // opening. When the file doesn't exist yet this call fails, which does no harm.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(plain.toBase64());
}

// Writes beyond |bytes| fail for this process while it lives (as root too).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit
        // fails with an error that the code under test can handle.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without special rights.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old;
    void (*m_oldHandler)(int);
};

TEST(RememberedNames, NamesTable)
{
    enum Op { Remember, Remove };
    // Names are matched whole: removing "bob" from "abob,bob," leaves "abob,". A remembered name
    // goes to the end, so "bob,alice,bob," becomes "bob,alice," after "alice". The comma separates
    // names in the file, so "a,b" would come back as two names and is refused.
    const struct {
        const char *what;
        QByteArray file; // plain text before Base64
        Op op;
        const char *name;
        bool unwritable;
        bool written;
        const char *after;     // the file's names afterwards
        QStringList loaded;    // what loading the file first showed
    } cases[] = {
        {"a name inside another stays", "abob,bob,", Remember, "bob", false, true, "abob,bob,",
         {"abob", "bob"}},
        {"removing a name inside another", "abob,bob,", Remove, "bob", false, true, "abob,",
         {"abob", "bob"}},
        {"removing the longer name", "abob,bob,", Remove, "abob", false, true, "bob,",
         {"abob", "bob"}},
        {"a repeated name is shown once and stored once", "bob,alice,bob,", Remember, "alice",
         false, true, "bob,alice,", {"alice", "bob"}},
        {"the last name deleted leaves the file empty", "bob,", Remove, "bob", false, true, "",
         {"bob"}},
        {"a name with a comma is not remembered", "bob,", Remember, "a,b", false, false, "bob,",
         {"bob"}},
        {"a failed rewrite leaves the file", "alice,bob,carol,", Remember, "erin", true, false,
         "alice,bob,carol,", {"alice", "bob", "carol"}},
        {"a failed delete leaves the file", "alice,bob,carol,", Remove, "alice", true, false,
         "alice,bob,carol,", {"alice", "bob", "carol"}},
        {"empty parts are skipped", ",,bob,,", Remember, "卡罗尔", false, true, "bob,卡罗尔,",
         {"bob"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.path() + "/user.ini";
        ASSERT_NO_FATAL_FAILURE(writeNames(path, c.file));
        RememberedNames names(path);
        EXPECT_EQ(names.load(), c.loaded);
        // The mask takes the owner, group and other bits and leaves out 0x0700, the bits Qt
        // reports for the user who runs the process, which can differ from the owner's.
        EXPECT_EQ(QFileInfo(path).permissions() & 0x7077, QFileDevice::ReadOwner)
            << "read-only between rewrites";
        bool written;
        {
            // Four bytes are fewer than the Base64 text of these lists, so the rewrite must fail.
            // The inner block lifts the limit before the checks, because it holds for any file the
            // process writes.
            std::unique_ptr<FileSizeLimit> limit(c.unwritable ? new FileSizeLimit(4) : nullptr);
            const QString name = QString::fromUtf8(c.name);
            written = c.op == Remember ? names.remember(name) : names.remove(name);
        }
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(fileNames(path), QString::fromUtf8(c.after));
        // Text that doesn't decode could also come out as no names, so the size shows that the
        // file itself is empty.
        if (!*c.after) {
            EXPECT_EQ(QFileInfo(path).size(), 0);
        }
        // After a failed write too, the list in memory must equal what the file holds.
        EXPECT_EQ(names.names(), RememberedNames::decode(fileBytes(path)));
        EXPECT_EQ(QFileInfo(path).permissions() & 0x7077, QFileDevice::ReadOwner);
        // A leftover temporary or backup file would appear in this list.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"user.ini"});
    }
}

TEST(RememberedNames, MissingOrForeignFileGivesNoNames)
{
    QTemporaryDir dir;
    RememberedNames missing(dir.path() + "/user.ini");
    EXPECT_TRUE(missing.load().isEmpty());
    EXPECT_TRUE(missing.remember("alice"));
    EXPECT_EQ(fileNames(dir.path() + "/user.ini"), "alice,");
    // Qt's decoder skips characters outside the Base64 alphabet, so some bytes may still come out.
    // The check therefore limits the number of names and doesn't demand an empty list.
    EXPECT_TRUE(RememberedNames::decode("not base64 at all!").size() <= 1);
}

QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

TEST(LoginAnswer, RetCodeTable)
{
    const QString client = "2.3.1";
    // In rows where emits is false, code and text aren't compared. The third row shows that a code
    // is found inside a longer string and that "000000" wins over "030005". A missing version, or
    // one that is not a string, falls back to the client's "2.3.1".
    const struct {
        const char *result;
        bool emits;
        int code;
        const char *text;
    } cases[] = {
        {R"({"retCode":"000000","version":"2.4.0"})", true, 0, "2.4.0"},
        {R"({"retCode":"000000"})", true, 0, "2.3.1"},
        {R"({"retCode":"x000000y030005"})", true, 0, "2.3.1"},
        {R"({"retCode":"030005","version":"9"})", true, 1, ""},
        {R"({"retCode":"030014","version":"9"})", true, 2, ""},
        {R"({"retCode":"030013","version":"2.3.9"})", true, 3, "2.3.9"},
        {R"({"retCode":"040002"})", true, 7, "服务器拒绝"},
        {R"({"retCode":"060007"})", true, 7, "用户名或密码异常"},
        {R"({"retCode":"999999"})", true, 7, "登录异常，请检查网络连接或稍候再试"},
        {R"({"retCode":""})", true, 7, "登录异常，请检查网络连接或稍候再试"},
        {R"({"retCode":0})", false, 7, ""},
        {R"({"version":"2.4.0"})", false, 7, ""},
        {R"({"retCode":"000000","version":7})", true, 0, "2.3.1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result);
        const LoginAnswer a = LoginAnswer::parse(json(c.result), client);
        EXPECT_EQ(a.hasRetCode, c.emits);
        if (c.emits) {
            EXPECT_EQ(a.code, c.code);
            EXPECT_EQ(a.text, QString::fromUtf8(c.text));
        }
    }

    const LoginAnswer ids = LoginAnswer::parse(
        json(R"({"retCode":"000000","userid":"10001","nickname":"爱丽丝"})"), client);
    EXPECT_TRUE(ids.hasUserId && ids.hasNickname);
    EXPECT_EQ(ids.userId, "10001");
    EXPECT_EQ(ids.nickname, "爱丽丝");
    // The ids count only as JSON strings: the number 10001 and null both leave their flags false.
    const LoginAnswer typed =
        LoginAnswer::parse(json(R"({"retCode":"000000","userid":10001,"nickname":null})"), client);
    EXPECT_FALSE(typed.hasUserId || typed.hasNickname);
}

TEST(LoginAnswer, UpdateDecision)
{
    // A difference in the third part alone gives a package, as from "2.3.1" to "2.3.9"; a change
    // in the first or second part gives the full program. Versions that differ but lack three
    // parts also give the full program. The path carries the client's version, percent-encoded, so
    // " &" becomes "%20%26".
    const struct {
        const char *server;
        const char *client;
        Login::UpdateMode mode;
        const char *path;
    } cases[] = {
        {"2.3.9", "2.3.1", Login::Package, "/client-file/download?version=2.3.1"},
        {"2.4.0", "2.3.1", Login::FullProgram, "/client/download?version=2.3.1"},
        {"3.3.1", "2.3.1", Login::FullProgram, "/client/download?version=2.3.1"},
        {"2.3.1", "2.3.1", Login::NoUpdate, ""},
        {"", "2.3.1", Login::NoUpdate, ""}, // what "030014" carries: no update
        {"v2", "v1", Login::FullProgram, "/client/download?version=v1"},
        {"2.3", "2", Login::FullProgram, "/client/download?version=2"},
        {"2.3.9", "2.3.1 &x", Login::Package, "/client-file/download?version=2.3.1%20%26x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.server) + " / " + c.client);
        // Declared inside the loop, so a row without an update can't pass or fail on the path of
        // the row before.
        QString path;
        EXPECT_EQ(Login::updateDecision(c.server, c.client, &path), c.mode);
        EXPECT_EQ(path, QString::fromUtf8(c.path));
    }
}

TEST(LoginAnswer, PasswordHashIs32LowercaseHexOfTheUtf8Bytes)
{
    EXPECT_EQ(Login::str2Md5(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Login::str2Md5("~#~#~#"), QString(QCryptographicHash::hash("~#~#~#", QCryptographicHash::Md5).toHex()));
    // The Chinese characters show that UTF-8 bytes are hashed; another encoding would give a
    // different digest.
    EXPECT_EQ(Login::str2Md5("密码 carol"),
              QString(QCryptographicHash::hash(QString("密码 carol").toUtf8(), QCryptographicHash::Md5).toHex()));
    // Digests that begin with a zero byte keep it.
    EXPECT_EQ(Login::str2Md5("168").left(2), "00");
}

} // namespace
