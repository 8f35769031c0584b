/*
 * Checks the settings store against real files: a test puts text into Config/velconfig.ini under a
 * data folder of its own, loads a VelmarConfig over it and compares what the getters return.
 * Setter tests then read the file's bytes or load a second store, which tells a change in memory
 * from one that was saved. One table of keys, defaults and stored values drives the tests of
 * defaults and of round trips. The remaining tests cover the first-run mark, the store's log
 * output, the process-wide instance and what its meta-object exposes.
 */
#include "model/VelmarConfig.h"

#include "kit/base/logging.h"
#include "platform/DataDirectory.h"
#include "rfb/common/LogWriter.h"
#include "support/TempEnv.h"
#include "vncjingle/RedirectLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

// GoogleTest finds these printers by argument-dependent lookup, so they must stand in the global
// namespace with QString and QVariant, not in the unnamed namespace below. They make failed
// comparisons readable.
void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// The type name comes first because values of different types can have the same text, such as an
// unsigned 0 and the string "0".
void PrintTo(const QVariant &value, std::ostream *os)
{
    *os << value.typeName() << " " << value.toString().toStdString();
}

namespace {

// A data folder of its own for each test, with helpers to write and read the settings file
// as bytes, the way a person or an older client would have left it. Qt keeps recently read
// settings files in a cache that trusts size and modification time, so cases that rewrite
// the file within one millisecond take a fresh data folder each.
class VelmarConfigTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so every test starts with a folder that holds
    // no settings file.
    VelmarConfigTest() { freshFolder(); }

    // Moves on to the next numbered folder, "1/", then "2/" and so on. Earlier folders stay on
    // disk, but dataFolder() and settingsFile() no longer point to them.
    void freshFolder()
    {
        // The closing slash is part of the path, as callers append names such as "download"
        // directly.
        m_folder = m_dir.path() + "/" + QString::number(++m_count) + "/";
        QDir().mkpath(m_folder);
    }

    QString dataFolder() const { return m_folder; }
    QString settingsFile() const { return dataFolder() + "Config/velconfig.ini"; }

    // Replaces the whole settings file. It returns void because ASSERT_TRUE needs that; a failed
    // assertion leaves only this helper, not the calling test.
    void writeSettings(const QByteArray &bytes)
    {
        QDir().mkpath(dataFolder() + "Config");
        QFile f(settingsFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    // Gives empty bytes when the file cannot be opened, so a search for an expected line then
    // simply fails.
    QByteArray readSettings() const
    {
        QFile f(settingsFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Makes a new store over the current folder and reads its file. A second call over the same
    // folder stands for the next program start, since nothing is carried over from the first store
    // object.
    std::unique_ptr<VelmarConfig> load()
    {
        std::unique_ptr<VelmarConfig> config(new VelmarConfig(dataFolder()));
        config->loadConfig();
        return config;
    }

    // Deletes itself with all numbered folders when the fixture is destroyed.
    QTemporaryDir m_dir;
    QString m_folder;
    int m_count = 0;
};

// Collects the client's log lines as plain text while it lives.
class LogCapture : public rtc::LogStream
{
public:
    // Starts capturing and returns a pointer to the growing text. The stream itself is handed over
    // to LogEntry, so callers read the text before they call ResetForTesting and not after it.
    static std::string *start()
    {
        rtc::LogEntry::ApplyLogOptions("base64", std::string(), 0);
        auto stream = std::make_unique<LogCapture>();
        // Taken before the move, which leaves the local pointer empty. The object itself stays
        // where it is, so the address remains right.
        std::string *text = &stream->m_text;
        rtc::LogEntry::AddLogToStream(std::move(stream), rtc::LS_VERBOSE);
        return text;
    }
    size_t Write(const char *data, size_t len) override
    {
        m_text.append(data, len);
        return len;
    }

private:
    std::string m_text;
};

using Getter = std::function<QVariant(VelmarConfig &)>;

// QVariant lets text, unsigned numbers and booleans share one table and one comparison.
struct KeyCase {
    const char *key;
    QVariant defaultValue;
    QVariant storedValue; // written into the file; read back unchanged
    Getter get;
};

// Every key of the settings file with its default and a value that must survive the file.
std::vector<KeyCase> allKeys(const QString &dataFolder, const QString &existingFolder)
{
    // Comma, semicolon, quote and backslash all have a meaning in INI files, and the emoji takes
    // two UTF-16 units, so this text comes back whole only if it is escaped on writing and decoded
    // on reading.
    const QString odd = QString::fromUtf8("中文 ,; \"q\" \\ 😀");
    return {
        {"Server/Name", "velmar.test", odd, [](VelmarConfig &c) { return c.getServerName(); }},
        {"Server/Ip_https", "127.0.0.1", "10.1.2.3", [](VelmarConfig &c) { return c.getServerIp_https(); }},
        {"Server/Port_https", "8443", "9443", [](VelmarConfig &c) { return c.getServerPort_https(); }},
        // The HTTP address and port reach the pages only inside the web root and base URL.
        {"Server/Ip_http", "127.0.0.1", "web.example",
         [](VelmarConfig &c) { return QUrl(c.getServer_http_()).host(); }},
        {"Server/Port_http", "8080", "81",
         [](VelmarConfig &c) { return QString::number(QUrl(c.getServer_http()).port()); }},
        {"Server/Service", "velmar-server", "svc", [](VelmarConfig &c) { return c.getServerService(); }},
        {"Server/Chatroom_domain", "conference.velmar.test", "rooms.example",
         [](VelmarConfig &c) { return c.getChatroomDomain(); }},
        {"Server/Server_domain", "velmar.test", "example", [](VelmarConfig &c) { return c.getServerDomain(); }},
        {"Server/Version", "v0.0.0001", "v1.2.3", [](VelmarConfig &c) { return c.getVersion(); }},
        {"Server/Ca_file", "", odd, [](VelmarConfig &c) { return c.caFile(); }},
        {"Server/Version_check_password", "~#~#~#", odd,
         [](VelmarConfig &c) { return c.versionCheckPassword(); }},
        {"Server/Update_key", "", odd, [](VelmarConfig &c) { return c.updateKeyFile(); }},
        {"Client/Resource_Name", "prc", odd, [](VelmarConfig &c) { return c.getResourceName(); }},
        {"Client/Log", "tstamp-verbose", "tstamp-info-base64", [](VelmarConfig &c) { return c.getLogCfg(); }},
        {"Client/LogFileSize", 2097152u, 4294967295u, [](VelmarConfig &c) { return c.getLogFileSize(); }},
        {"Client/Transfer", 0u, 70u, [](VelmarConfig &c) { return c.getTransferOpt(); }},
        {"Client/DownloadPath", dataFolder + "download", existingFolder,
         [](VelmarConfig &c) { return c.getDownloadPath(); }},
        {"DisplaySetting/DsktopViewSelfAdaptionScale", true, false,
         [](VelmarConfig &c) { return c.isDesktopViewSelfAdaptionScale(); }},
        {"DisplaySetting/AllowRemoteCopy", true, false,
         [](VelmarConfig &c) { return c.isAllowRemoteCopy(); }},
        {"CloseTips/IsShow", true, false, [](VelmarConfig &c) { return c.getCloseTipsIsShow(); }},
        {"CloseTips/IsExit", true, false, [](VelmarConfig &c) { return c.getCloseTipsIsExit(); }},
    };
}

} // namespace

TEST_F(VelmarConfigTest, MissingFileGivesEveryDefaultAndWritesNothing)
{
    auto config = load();
    // The empty folder name only fills the stored value of DownloadPath, which this loop does not
    // use.
    for (const KeyCase &c : allKeys(dataFolder(), QString()))
        EXPECT_EQ(c.get(*config), c.defaultValue) << c.key;
    EXPECT_FALSE(QFile::exists(settingsFile()));
}

// Stores one key at a time and then reads all of them, so a getter that looks at the wrong key or
// group shows up as well. With 21 keys this makes 441 comparisons.
TEST_F(VelmarConfigTest, EveryKeyRoundTripsThroughTheFile)
{
    // The stored download path has to name an existing folder, or loading would fall back to the
    // default. It lies beside the numbered folders, so each round can use it.
    const QString folder = m_dir.path() + QString::fromUtf8("/下载 😀");
    ASSERT_TRUE(QDir().mkpath(folder));
    // This outer table supplies only the key and its stored value; its defaults are built from an
    // empty data folder and are not compared.
    for (const KeyCase &c : allKeys(QString(), folder)) {
        SCOPED_TRACE(c.key);
        // Only this key differs from its default.
        freshFolder();
        // Built again after freshFolder(), because the default of DownloadPath contains the path
        // of the current data folder.
        const std::vector<KeyCase> keys = allKeys(dataFolder(), folder);
        {
            // The inner scope destroys the QSettings object, which writes the file out before
            // load() reads it.
            QSettings s(settingsFile(), QSettings::IniFormat);
            s.setValue(c.key, c.storedValue);
        }
        auto config = load();
        // Making a QString of one key compares the texts; two bare char pointers would compare
        // addresses.
        for (const KeyCase &other : keys)
            EXPECT_EQ(other.get(*config), QString(other.key) == c.key ? other.storedValue : other.defaultValue)
                << "reading " << other.key;
    }
}

TEST_F(VelmarConfigTest, BaseUrlsJoinAddressPortAndService)
{
    auto defaults = load();
    EXPECT_EQ(defaults->getServer_https(), "https://127.0.0.1:8443/velmar-server");
    EXPECT_EQ(defaults->getServer_http(), "http://127.0.0.1:8080/velmar-server");
    // The web root has neither port nor service, just the address and a closing slash.
    EXPECT_EQ(defaults->getServer_http_(), "http://127.0.0.1/");

    // Each value is different, so a mix-up between the HTTPS and HTTP keys would change a result.
    writeSettings("[Server]\nIp_https=a.example\nPort_https=1\nIp_http=b.example\nPort_http=2\nService=s\n");
    auto config = load();
    EXPECT_EQ(config->getServer_https(), "https://a.example:1/s");
    EXPECT_EQ(config->getServer_http(), "http://b.example:2/s");
    EXPECT_EQ(config->getServer_http_(), "http://b.example/");
}

// A number that cannot be read as unsigned 32 bits reads as 0; it never wraps around to a
// huge log size or a different set of port flags.
TEST_F(VelmarConfigTest, UnsignedKeysReadTextThatIsNoFittingNumberAsZero)
{
    // 4294967295 is the largest value that fits. Cut to 32 bits, 4294967297 and -4294967295 would
    // both become 1, and -1 would become 4294967295; all three have to read as 0. Spaces around a
    // number and a leading plus are accepted.
    const struct {
        const char *text;
        unsigned expected;
    } cases[] = {
        {"abc", 0},         {"", 0},          {"-1", 0},         {"-4294967295", 0},
        {"4294967296", 0},  {"4294967297", 0}, {"99999999999999999999999", 0},
        {"0x10", 0},        {"1,000", 0},     {"12abc", 0},      {"4294967295", 4294967295u},
        {" 42 ", 42},       {"+5", 5},        {"0", 0},
    };
    for (const auto &c : cases) {
        freshFolder();
        writeSettings(QByteArray("[Client]\nLogFileSize=") + c.text + "\nTransfer=" + c.text + "\n");
        auto config = load();
        EXPECT_EQ(config->getLogFileSize(), c.expected) << c.text;
        EXPECT_EQ(config->getTransferOpt(), c.expected) << c.text;
    }
}

TEST_F(VelmarConfigTest, BooleansFollowQtsTextRule)
{
    // Empty text, "0" and "false" in any letter case are false. Other text is true, so "no" and
    // "off" switch a setting on.
    const struct {
        const char *text;
        bool expected;
    } cases[] = {
        {"true", true},   {"false", false}, {"FALSE", false}, {"False", false}, {"0", false},
        {"", false},      {"1", true},      {"no", true},     {"yes", true},    {"off", true},
    };
    for (const auto &c : cases) {
        freshFolder();
        writeSettings(QByteArray("[DisplaySetting]\nDsktopViewSelfAdaptionScale=") + c.text +
                      "\n[CloseTips]\nIsShow=" + c.text + "\nIsExit=" + c.text + "\n");
        auto config = load();
        EXPECT_EQ(config->isDesktopViewSelfAdaptionScale(), c.expected) << c.text;
        EXPECT_EQ(config->getCloseTipsIsShow(), c.expected) << c.text;
        EXPECT_EQ(config->getCloseTipsIsExit(), c.expected) << c.text;
    }
}

TEST_F(VelmarConfigTest, DownloadPathNamingNoFolderFallsBackInMemoryOnly)
{
    const QString missing = dataFolder() + "gone/away";
    writeSettings(QByteArray("[Client]\nDownloadPath=") + missing.toUtf8() + "\n");
    // Kept to show that loading leaves the file as it was, byte for byte.
    const QByteArray before = readSettings();

    auto config = load();
    EXPECT_EQ(config->getDownloadPath(), dataFolder() + "download");
    // Loading also creates the default folder, while the missing one named in the file is not
    // created.
    EXPECT_TRUE(QFileInfo(dataFolder() + "download").isDir());
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_EQ(readSettings(), before);
    // The stored path outlives the fallback, so a later load can use it again once the folder is
    // back.
    EXPECT_EQ(QSettings(settingsFile(), QSettings::IniFormat).value("Client/DownloadPath").toString(), missing);

    // A file is no folder either.
    freshFolder();
    QFile file(dataFolder() + "plain");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    writeSettings(QByteArray("[Client]\nDownloadPath=") + file.fileName().toUtf8() + "\n");
    EXPECT_EQ(load()->getDownloadPath(), dataFolder() + "download");
}

TEST_F(VelmarConfigTest, DownloadFolderThatCannotBeCreatedKeepsItsPath)
{
    // A file where the folder should be makes its creation fail.
    QFile blocker(dataFolder() + "download");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // Capturing has to begin before load(), which is where the failure is logged.
    const std::string *log = LogCapture::start();
    auto config = load();
    const std::string expectedLine =
        "download path created failure: " + (dataFolder() + "download").toStdString() + "\n";
    EXPECT_NE(log->find(expectedLine), std::string::npos) << *log;
    rtc::LogEntry::ResetForTesting();
    // The getter still returns the default path although a plain file stands there, and the
    // failure is not saved to the settings file.
    EXPECT_EQ(config->getDownloadPath(), dataFolder() + "download");
    EXPECT_FALSE(QFileInfo(dataFolder() + "download").isDir());
    EXPECT_FALSE(QFile::exists(settingsFile()));
}

TEST_F(VelmarConfigTest, SetDownloadPathTakesOnlyExistingFolders)
{
    auto config = load();
    // This is the default folder, which load() has just created.
    const QString fallback = config->getDownloadPath();
    QFile file(dataFolder() + "plain");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // An empty path, a path to nothing and a path to a plain file are each refused; the old path
    // stays and no settings file appears.
    for (const QString &refused : {QString(), dataFolder() + "missing", file.fileName()}) {
        config->setDownloadPath(refused);
        EXPECT_EQ(config->getDownloadPath(), fallback) << refused.toStdString();
        EXPECT_FALSE(QFile::exists(settingsFile())) << refused.toStdString();
    }

    const QString chosen = dataFolder() + QString::fromUtf8("文件 😀");
    ASSERT_TRUE(QDir().mkpath(chosen));
    config->setDownloadPath(chosen);
    EXPECT_EQ(config->getDownloadPath(), chosen);
    // A second store sees the new path, so it was saved and not just kept in memory.
    EXPECT_EQ(load()->getDownloadPath(), chosen);
}

TEST_F(VelmarConfigTest, CloseTipsSettersWriteTheFileOnlyUntilTheNextStart)
{
    auto config = load();
    config->setCloseTipsIsShow(false);
    config->setCloseTipsIsExit(false);
    // The running store goes on returning the values it loaded, although the file already says
    // false.
    EXPECT_TRUE(config->getCloseTipsIsShow());
    EXPECT_TRUE(config->getCloseTipsIsExit());

    const QByteArray written = readSettings();
    EXPECT_TRUE(written.contains("[CloseTips]\n")) << written.constData();
    // The line feeds at both ends make this match a whole line.
    EXPECT_TRUE(written.contains("\nIsShow=false\n")) << written.constData();
    EXPECT_TRUE(written.contains("\nIsExit=false\n")) << written.constData();

    auto next = load();
    EXPECT_FALSE(next->getCloseTipsIsShow());
    EXPECT_FALSE(next->getCloseTipsIsExit());
    next->setCloseTipsIsShow(true);
    EXPECT_TRUE(readSettings().contains("\nIsShow=true\n"));
}

TEST_F(VelmarConfigTest, DisplaySettersChangeMemoryAndFile)
{
    // Pointers to the member functions let both settings go through the same steps.
    const struct {
        const char *key;
        void (VelmarConfig::*set)(bool);
        bool (VelmarConfig::*get)();
    } cases[] = {
        {"DsktopViewSelfAdaptionScale", &VelmarConfig::setDesktopViewSelfAdaptionScale,
         &VelmarConfig::isDesktopViewSelfAdaptionScale},
        {"AllowRemoteCopy", &VelmarConfig::setAllowRemoteCopy, &VelmarConfig::isAllowRemoteCopy},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        // With the file gone, the key under test is the only one in its section, so it must come
        // directly after the heading that the check below includes. In the first round there is
        // nothing to remove.
        QFile::remove(settingsFile());
        auto config = load();
        (config.get()->*c.set)(false);
        EXPECT_FALSE((config.get()->*c.get)());
        const QByteArray line = QByteArray("[DisplaySetting]\n") + c.key + "=false\n";
        EXPECT_TRUE(readSettings().contains(line)) << readSettings().constData();
        // The first store could answer from memory; a new one has to get the value from the file.
        auto fresh = load();
        EXPECT_FALSE((fresh.get()->*c.get)());

        (config.get()->*c.set)(true);
        EXPECT_TRUE((config.get()->*c.get)());
        EXPECT_TRUE(readSettings().contains(QByteArray(c.key) + "=true\n"));
    }
}

TEST_F(VelmarConfigTest, FontPreferencesStartAtTheirDefaultsOnEveryLoad)
{
    auto config = load();
    // Captures config by reference, so each call reads the values of that moment.
    auto fonts = [&] {
        return QStringList{config->getFontFamily(), config->getFontSize(),   config->getFontColor(),
                           config->getFontBold(),   config->getFontItalics(), config->getFontUnderline()};
    };
    const QStringList defaults{QString::fromUtf8("宋体"), "14", "#0000ff", "normal", "normal", "normal"};
    EXPECT_EQ(fonts(), defaults);
    EXPECT_FALSE(config->isEnterSend());

    config->setFontFamily("Noto Sans CJK SC");
    config->setFontSize("16");
    config->setFontColor("#ff0000");
    config->setFontBold("bold");
    config->setFontItalics("italic");
    config->setFontUnderline("underline");
    config->setIsEnterSend(true);
    EXPECT_EQ(fonts(), (QStringList{"Noto Sans CJK SC", "16", "#ff0000", "bold", "italic", "underline"}));
    EXPECT_TRUE(config->isEnterSend());
    // Unlike the display settings, these setters leave the disk alone.
    EXPECT_FALSE(QFile::exists(settingsFile()));

    // Loading again into the same object drops the changed values, so they last only until the
    // next loadConfig().
    config->loadConfig();
    EXPECT_EQ(fonts(), defaults);
    EXPECT_FALSE(config->isEnterSend());
}

TEST_F(VelmarConfigTest, FirstRunIsTrueOnlyOncePerDataFolder)
{
    const QString firstRunFile = dataFolder() + "Config/firstRun.ini";
    // No loadConfig() here: isFirstRun() works on a store that has only been constructed.
    VelmarConfig config(dataFolder());
    EXPECT_TRUE(config.isFirstRun());
    EXPECT_FALSE(config.isFirstRun());
    // A new store over the same folder also answers false, so the mark is kept on disk and not in
    // the object.
    EXPECT_FALSE(VelmarConfig(dataFolder()).isFirstRun());
    EXPECT_EQ(QSettings(firstRunFile, QSettings::IniFormat).value("tag/FirstTag").toString(), "1");

    // Of these stored tags only "0" still counts as a first run; an empty tag does not, although a
    // missing file does.
    const struct {
        const char *tag;
        bool firstRun;
    } cases[] = {{"0", true}, {"1", false}, {"2", false}, {"", false}};
    for (const auto &c : cases) {
        freshFolder();
        const QString firstRunFile = dataFolder() + "Config/firstRun.ini";
        QDir().mkpath(dataFolder() + "Config");
        QFile f(firstRunFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("[tag]\nFirstTag=") + c.tag + "\n");
        f.close();
        EXPECT_EQ(VelmarConfig(dataFolder()).isFirstRun(), c.firstRun) << c.tag;
        // The tag is "1" after each case, so the call also rewrites "2" and the empty tag, for
        // which it returns false.
        EXPECT_EQ(QSettings(firstRunFile, QSettings::IniFormat).value("tag/FirstTag").toString(), "1");
    }
}

TEST_F(VelmarConfigTest, ItsLogWriterWritesIntoTheClientLog)
{
    VelmarConfig config(dataFolder());
    EXPECT_NE(dynamic_cast<RedirectLogger *>(config.getLogger()), nullptr);
    const std::string *log = LogCapture::start();
    // Format and argument are wide strings; the captured line has them joined as UTF-8 behind the
    // "VNC : " prefix.
    config.getLogWriter()->error(L"peer %s gone", L"桌面");
    EXPECT_NE(log->find("VNC : peer 桌面 gone\n"), std::string::npos) << *log;
    rtc::LogEntry::ResetForTesting();
}

// The process-wide store is made in a child process, so that no test of this process
// shares it.
TEST(VelmarConfigInstanceDeathTest, IsOneStoreOverTheDataFolder)
{
    // In this style the child starts the test program afresh and runs only this test, so it does
    // not inherit a store that the parent process had already made.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempEnv env;
    // Runs in the child and must end in exit(), since a death test fails if its statement returns.
    // Each mismatch prints its reason and exits with 1; only the last line gives the expected 0.
    auto check = [] {
        VelmarConfig *store = VelmarConfig::instance();
        if (VelmarConfig::instance() != store) {
            fprintf(stderr, "a second store\n");
            std::exit(1);
        }
        store->loadConfig();
        const QString expected = getDataDirectory() + "download";
        if (store->getDownloadPath() != expected || !QFileInfo(expected).isDir()) {
            fprintf(stderr, "download folder %s\n", qPrintable(store->getDownloadPath()));
            std::exit(1);
        }
        std::exit(0);
    };
    EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

// Pages reach the store through its meta-object: the secrets and the trust settings stay out.
TEST(VelmarConfigPages, PagesCannotReadTheVersionCheckPasswordOrTheTrustSettings)
{
    const QMetaObject *meta = &VelmarConfig::staticMetaObject;
    // Starting at methodOffset() skips the methods inherited from the base class and looks at
    // those VelmarConfig declares to the meta-object system.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QByteArray name = meta->method(i).name();
        EXPECT_NE(name, "versionCheckPassword");
        EXPECT_NE(name, "updateKeyFile");
        EXPECT_NE(name, "caFile");
    }
    // Shows that getters are listed in the meta-object at all; with an empty list the loop above
    // would pass without checking anything.
    EXPECT_GE(meta->indexOfSlot("getVersion()"), 0);
}
