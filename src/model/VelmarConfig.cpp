/*
 * Loads the client's settings from an INI file into members, filling gaps with the defaults below,
 * and answers the getters from memory. loadConfig() must run before the getters are of use; it
 * also builds the server addresses from their parts and settles the download folder. Setters
 * differ: some change memory only, some change memory and the file, and the close-prompt ones
 * change the file only. Writes to that file go through store(), which syncs at once, while the
 * first-run mark lives in a separate file.
 */
#include "model/VelmarConfig.h"

#include "kit/base/logging.h"
#include "platform/DataDirectory.h"
#include "rfb/common/LogWriter.h"
#include "vncjingle/RedirectLogger.h"

#include <QDir>
#include <QFileInfo>

#include <limits>

namespace {

// The service this client talks to unless Config/velconfig.ini names another: the local
// meeting service of the testbed.
const char kDefaultServerName[] = "velmar.test";
const char kDefaultIpHttps[] = "127.0.0.1";
const char kDefaultIpHttp[] = "127.0.0.1";
const char kDefaultChatroomDomain[] = "conference.velmar.test";
const char kDefaultServerDomain[] = "velmar.test";

const char kDefaultPortHttps[] = "8443";
const char kDefaultPortHttp[] = "8080";
const char kDefaultService[] = "velmar-server";
const char kDefaultResourceName[] = "prc";
const char kDefaultVersion[] = "v0.0.0001";
const char kDefaultVersionCheckPassword[] = "~#~#~#";
const char kDefaultLogCfg[] = "tstamp-verbose";
const uint kDefaultTransferOpt = 0;
const uint kDefaultLogFileSize = 0x200000;
const bool kDefaultDesktopViewSelfAdaptionScale = true;
const bool kDefaultAllowRemoteCopy = true;
const bool kDefaultCloseTipsIsShow = true;
const bool kDefaultCloseTipsIsExit = true;

// Chat font preferences until the server's arrive; never stored.
const char kDefaultFontFamily[] = "宋体";
const char kDefaultFontSize[] = "14";
const char kDefaultFontColor[] = "#0000ff";
const char kDefaultFontBold[] = "normal";
const char kDefaultFontItalics[] = "normal";
const char kDefaultFontUnderline[] = "normal";

const char kSettingsFile[] = "Config/velconfig.ini";
const char kFirstRunFile[] = "Config/firstRun.ini";
const char kDownloadFolder[] = "download";

// Decodes as UTF-8, which the non-ASCII default font family needs; this source file must therefore
// stay UTF-8.
QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

VelmarConfig *VelmarConfig::instance()
{
    // The static is initialized once, even if threads race to the first call. The object is never
    // deleted, so its destructor does not run at exit and cannot be relied on to flush settings.
    static VelmarConfig *const store = new VelmarConfig(getDataDirectory());
    return store;
}

// The log writer is given a raw pointer to the logger, so m_logger must stay declared before
// m_logWriter: members are built in that order and destroyed in reverse, which ends the writer
// first.
VelmarConfig::VelmarConfig(const QString &dataFolder, QObject *parent)
    : QObject(parent),
      m_dataFolder(dataFolder),
      m_settings(dataFolder + kSettingsFile, QSettings::IniFormat),
      m_logger(new RedirectLogger),
      m_logWriter(new LogWriter(m_logger.get()))
{
}

// Defined here, where RedirectLogger and LogWriter are complete types, as the unique_ptr members
// need for deletion; the header only declares them.
VelmarConfig::~VelmarConfig() = default;

void VelmarConfig::loadConfig()
{
    m_serverName = m_settings.value("Server/Name", text(kDefaultServerName)).toString();
    m_service = m_settings.value("Server/Service", text(kDefaultService)).toString();
    m_ipHttps = m_settings.value("Server/Ip_https", text(kDefaultIpHttps)).toString();
    m_portHttps = m_settings.value("Server/Port_https", text(kDefaultPortHttps)).toString();
    // Joined once from the values just read, so those must come first. With the defaults the text
    // ends in ":8443/velmar-server".
    m_serverHttps = "https://" + m_ipHttps + ":" + m_portHttps + "/" + m_service;

    m_ipHttp = m_settings.value("Server/Ip_http", text(kDefaultIpHttp)).toString();
    m_portHttp = m_settings.value("Server/Port_http", text(kDefaultPortHttp)).toString();
    m_serverHttp = "http://" + m_ipHttp + ":" + m_portHttp + "/" + m_service;
    // Carries neither port nor service name, so a configured HTTP port affects m_serverHttp but
    // not this root.
    m_webRoot = "http://" + m_ipHttp + "/";

    m_chatroomDomain = m_settings.value("Server/Chatroom_domain", text(kDefaultChatroomDomain)).toString();
    m_serverDomain = m_settings.value("Server/Server_domain", text(kDefaultServerDomain)).toString();
    m_version = m_settings.value("Server/Version", text(kDefaultVersion)).toString();
    m_caFile = m_settings.value("Server/Ca_file", QString()).toString();
    m_versionCheckPassword =
        m_settings.value("Server/Version_check_password", text(kDefaultVersionCheckPassword)).toString();
    m_updateKeyFile = m_settings.value("Server/Update_key", QString()).toString();
    m_resourceName = m_settings.value("Client/Resource_Name", text(kDefaultResourceName)).toString();
    m_logCfg = m_settings.value("Client/Log", text(kDefaultLogCfg)).toString();
    m_logFileSize = readUnsigned("Client/LogFileSize", kDefaultLogFileSize);
    m_transferOpt = readUnsigned("Client/Transfer", kDefaultTransferOpt);
    // The key's spelling must match the one in setDesktopViewSelfAdaptionScale(), or a saved
    // choice would not be found again.
    m_desktopViewSelfAdaptionScale =
        m_settings.value("DisplaySetting/DsktopViewSelfAdaptionScale", kDefaultDesktopViewSelfAdaptionScale).toBool();
    m_allowRemoteCopy = m_settings.value("DisplaySetting/AllowRemoteCopy", kDefaultAllowRemoteCopy).toBool();

    m_fontFamily = text(kDefaultFontFamily);
    m_fontSize = text(kDefaultFontSize);
    m_fontColor = text(kDefaultFontColor);
    m_fontBold = text(kDefaultFontBold);
    m_fontItalics = text(kDefaultFontItalics);
    m_fontUnderline = text(kDefaultFontUnderline);
    // Like the fonts above, this is not read from the file, so a repeated load discards a choice
    // made since.
    m_isEnterSend = false;

    m_closeTipsIsShow = m_settings.value("CloseTips/IsShow", kDefaultCloseTipsIsShow).toBool();
    m_closeTipsIsExit = m_settings.value("CloseTips/IsExit", kDefaultCloseTipsIsExit).toBool();
    m_downloadPath = m_settings.value("Client/DownloadPath", QString()).toString();
    // Comes after the path has been read, since it checks that value and replaces it in place; an
    // absent key arrives here as an empty path.
    prepareDownloadPath();
}

// A download path that names no folder falls back to the data folder's own, which is
// created when missing. The stored text stays as it is.
void VelmarConfig::prepareDownloadPath()
{
    if (!m_downloadPath.isEmpty() && QFileInfo(m_downloadPath).isDir())
        return;
    // Plain concatenation, which relies on the data folder ending with "/".
    m_downloadPath = m_dataFolder + kDownloadFolder;
    // mkpath() also creates missing parent folders. A failure is only logged, and m_downloadPath
    // then names a folder that does not exist.
    if (!QFileInfo(m_downloadPath).isDir() && !QDir().mkpath(m_downloadPath))
        LOG(LS_ERROR) << "download path created failure: " << m_downloadPath.toStdString();
}

// An unsigned setting whose text is not a number that fits 32 bits (negative, too large or
// no number at all) reads as 0, never as a number wrapped around.
uint VelmarConfig::readUnsigned(const QString &key, uint defaultValue) const
{
    // Read without a default so that an absent key can be told from a bad one: a missing
    // Client/LogFileSize gives 0x200000, while "-1" or "abc" there gives 0.
    const QVariant value = m_settings.value(key);
    if (!value.isValid())
        return defaultValue;
    bool ok = false;
    // Parsed in 64 bits so that the range test can see an excess: "4294967295" is accepted, while
    // "4294967296" is refused instead of wrapping.
    const qlonglong number = value.toString().toLongLong(&ok);
    if (!ok || number < 0 || number > qlonglong(std::numeric_limits<uint>::max()))
        return 0;
    return uint(number);
}

// Written through at once: the store lives until the process ends and a choice made just
// before the program exits must not wait for an event loop that no longer runs.
void VelmarConfig::store(const QString &key, const QVariant &value)
{
    m_settings.setValue(key, value);
    m_settings.sync();
}

QString VelmarConfig::caFile() const
{
    return m_caFile;
}

QString VelmarConfig::versionCheckPassword() const
{
    return m_versionCheckPassword;
}

QString VelmarConfig::updateKeyFile() const
{
    return m_updateKeyFile;
}

// A missing file reads as "0", so the first call returns true and leaves "1" behind for the next,
// which returns false. The mark is set by asking, whether or not the caller acts on the answer.
bool VelmarConfig::isFirstRun()
{
    QSettings firstRun(m_dataFolder + kFirstRunFile, QSettings::IniFormat);
    const QString tag = firstRun.value("tag/FirstTag", "0").toString();
    firstRun.setValue("tag/FirstTag", "1");
    firstRun.sync();
    return tag == "0";
}

QString VelmarConfig::getServerService() { return m_service; }
QString VelmarConfig::getServerName() { return m_serverName; }
QString VelmarConfig::getServerIp_https() { return m_ipHttps; }
QString VelmarConfig::getServerPort_https() { return m_portHttps; }
QString VelmarConfig::getServer_https() { return m_serverHttps; }
QString VelmarConfig::getServer_http() { return m_serverHttp; }
// The bare host root, unlike getServer_http(), which includes port and service.
QString VelmarConfig::getServer_http_() { return m_webRoot; }
QString VelmarConfig::getChatroomDomain() { return m_chatroomDomain; }
QString VelmarConfig::getServerDomain() { return m_serverDomain; }
QString VelmarConfig::getResourceName() { return m_resourceName; }
QString VelmarConfig::getVersion() { return m_version; }
QString VelmarConfig::getLogCfg() { return m_logCfg; }
QString VelmarConfig::getDownloadPath() { return m_downloadPath; }
unsigned VelmarConfig::getTransferOpt() { return m_transferOpt; }
unsigned VelmarConfig::getLogFileSize() { return m_logFileSize; }
// The store keeps ownership of the writer and the logger; callers must not delete these pointers
// or use them after the store is gone.
LogWriter *VelmarConfig::getLogWriter() { return m_logWriter.get(); }
Logger *VelmarConfig::getLogger() { return m_logger.get(); }

void VelmarConfig::setDownloadPath(const QString &path)
{
    // A refused path is dropped without a message, leaving both the current folder and the stored
    // one as they were. Unlike at loading, no folder is created and no fallback is chosen.
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return;
    m_downloadPath = path;
    store("Client/DownloadPath", path);
}

void VelmarConfig::setFontFamily(const QString &family) { m_fontFamily = family; }
void VelmarConfig::setFontSize(const QString &size) { m_fontSize = size; }
void VelmarConfig::setFontColor(const QString &color) { m_fontColor = color; }
void VelmarConfig::setFontBold(const QString &weight) { m_fontBold = weight; }
void VelmarConfig::setFontItalics(const QString &style) { m_fontItalics = style; }
void VelmarConfig::setFontUnderline(const QString &decoration) { m_fontUnderline = decoration; }
void VelmarConfig::setIsEnterSend(bool enterSends) { m_isEnterSend = enterSends; }

void VelmarConfig::setDesktopViewSelfAdaptionScale(bool scaled)
{
    m_desktopViewSelfAdaptionScale = scaled;
    // Uses the key that loadConfig() reads, so the choice returns at the next load.
    store("DisplaySetting/DsktopViewSelfAdaptionScale", scaled);
}

void VelmarConfig::setAllowRemoteCopy(bool allowed)
{
    // Memory changes along with the file, so isAllowRemoteCopy() gives the new answer at once,
    // unlike the close-prompt getters.
    m_allowRemoteCopy = allowed;
    store("DisplaySetting/AllowRemoteCopy", allowed);
}

QString VelmarConfig::getFontFamily() { return m_fontFamily; }
QString VelmarConfig::getFontSize() { return m_fontSize; }
QString VelmarConfig::getFontColor() { return m_fontColor; }
QString VelmarConfig::getFontBold() { return m_fontBold; }
QString VelmarConfig::getFontItalics() { return m_fontItalics; }
QString VelmarConfig::getFontUnderline() { return m_fontUnderline; }
bool VelmarConfig::isDesktopViewSelfAdaptionScale() { return m_desktopViewSelfAdaptionScale; }
bool VelmarConfig::isEnterSend() { return m_isEnterSend; }
bool VelmarConfig::isAllowRemoteCopy() { return m_allowRemoteCopy; }

// Leaves m_closeTipsIsExit alone: if true was loaded and false is set here, the getter still says
// true until loadConfig() runs again and reads the stored false.
void VelmarConfig::setCloseTipsIsExit(bool exit) { store("CloseTips/IsExit", exit); }
bool VelmarConfig::getCloseTipsIsExit() { return m_closeTipsIsExit; }
// Follows the same rule as the exit flag, so storing false does not change what
// getCloseTipsIsShow() reports in this run.
void VelmarConfig::setCloseTipsIsShow(bool show) { store("CloseTips/IsShow", show); }
bool VelmarConfig::getCloseTipsIsShow() { return m_closeTipsIsShow; }
