#ifndef MODEL_VELMARCONFIG_H
#define MODEL_VELMARCONFIG_H

#include <QObject>
#include <QSettings>
#include <QString>

#include <memory>

class Logger;
class LogWriter;
class RedirectLogger;

// The client's settings store over Config/velconfig.ini in the data folder. The values are
// read once by loadConfig() and kept in memory; only the download folder, the view-scale
// and remote-copy flags and the two close-prompt flags are written back. Web pages reach the store as the
// script object "velmarconfig"; its public slots are what they may call.
//
// The store also owns the remote-desktop log writer of the process, which writes into the
// client's log.
//
// The store has no lock: it is used on the GUI thread only. The logger and the log writer
// may be called from any thread.
class VelmarConfig : public QObject
{
    Q_OBJECT

public:
    // The process-wide store over getDataDirectory(), created on the first call and kept
    // until the process ends. Creating it reads nothing yet.
    static VelmarConfig *instance();

    // A store over the settings in dataFolder, which ends with "/". The client uses
    // instance(); a store of its own serves where one data folder is not the process's.
    explicit VelmarConfig(const QString &dataFolder, QObject *parent = nullptr);
    ~VelmarConfig() override;

    // Reads every setting; a missing file or key gives the defaults, nothing is written.
    // Also sets the chat font preferences back to their defaults and prepares the download
    // folder. No value is valid before the first call.
    void loadConfig();

    // True exactly once per data folder: reads tag/FirstTag of Config/firstRun.ini and marks
    // it as done.
    bool isFirstRun();

    // The data folder the store was made over, ending with "/". Not reachable from pages.
    const QString &dataFolder() const { return m_dataFolder; }

    // An extra certificate authority file (PEM) that the client trusts beside the system's
    // for its XMPP and HTTPS connections; empty when none is named. Not reachable from pages.
    QString caFile() const;

    // The password of the version check that the login dialog sends before a user logs in: a
    // value of the deployment, never typed by anyone. Not reachable from pages.
    QString versionCheckPassword() const;
    // The Ed25519 public key file (PEM) that update downloads must be signed with; empty when
    // none is named, and then no update is ever kept. Not reachable from pages.
    QString updateKeyFile() const;

public slots:
    QString getServerService();
    QString getServerName();
    QString getServerIp_https();
    QString getServerPort_https();
    QString getServer_https();
    QString getServer_http();
    QString getServer_http_();
    QString getChatroomDomain();
    QString getServerDomain();
    QString getResourceName();
    QString getVersion();
    QString getLogCfg();
    QString getDownloadPath();
    unsigned getTransferOpt();
    unsigned getLogFileSize();
    LogWriter *getLogWriter();
    Logger *getLogger();

    // Takes the path only when it names an existing folder; then it is also stored.
    void setDownloadPath(const QString &path);

    // Chat font preferences; kept in memory only.
    void setFontFamily(const QString &family);
    void setFontSize(const QString &size);
    void setFontColor(const QString &color);
    void setFontBold(const QString &weight);
    void setFontItalics(const QString &style);
    void setFontUnderline(const QString &decoration);
    void setIsEnterSend(bool enterSends);

    // Kept in memory and stored.
    void setDesktopViewSelfAdaptionScale(bool scaled);
    // Whether members that view the shared desktop may copy its clipboard texts; kept in
    // memory and stored.
    void setAllowRemoteCopy(bool allowed);

    QString getFontFamily();
    QString getFontSize();
    QString getFontColor();
    QString getFontBold();
    QString getFontItalics();
    QString getFontUnderline();
    bool isDesktopViewSelfAdaptionScale();
    bool isEnterSend();
    bool isAllowRemoteCopy();

    // The close-prompt setters only store the choice for the next start: the getters keep
    // answering with the values loaded at start.
    void setCloseTipsIsExit(bool exit);
    bool getCloseTipsIsExit();
    void setCloseTipsIsShow(bool show);
    bool getCloseTipsIsShow();

private:
    void store(const QString &key, const QVariant &value);
    uint readUnsigned(const QString &key, uint defaultValue) const;
    void prepareDownloadPath();

    const QString m_dataFolder;
    QSettings m_settings;
    QString m_serverName;
    QString m_ipHttps;
    QString m_portHttps;
    QString m_serverHttps;
    QString m_ipHttp;
    QString m_portHttp;
    QString m_serverHttp;
    QString m_webRoot;
    QString m_service;
    QString m_chatroomDomain;
    QString m_serverDomain;
    QString m_resourceName;
    QString m_version;
    QString m_logCfg;
    std::unique_ptr<RedirectLogger> m_logger;
    std::unique_ptr<LogWriter> m_logWriter;
    uint m_transferOpt = 0;
    uint m_logFileSize = 0;
    QString m_fontFamily;
    QString m_fontSize;
    QString m_fontColor;
    QString m_fontBold;
    QString m_fontItalics;
    QString m_fontUnderline;
    bool m_desktopViewSelfAdaptionScale = false;
    bool m_isEnterSend = false;
    bool m_allowRemoteCopy = true;
    bool m_closeTipsIsShow = false;
    bool m_closeTipsIsExit = false;
    QString m_downloadPath;
    QString m_caFile;
    QString m_versionCheckPassword;
    QString m_updateKeyFile;
};

#endif
