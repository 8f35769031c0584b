#ifndef MODEL_READONLYVELMARCONFIG_H
#define MODEL_READONLYVELMARCONFIG_H

#include <QObject>
#include <QPointer>
#include <QString>

class VelmarConfig;

// The settings store as a page that may only read it sees it ("velmarconfig" of the upload
// page): the text, number and flag getters of VelmarConfig, no setter and no log object.
class ReadOnlyVelmarConfig : public QObject
{
    Q_OBJECT

public:
    explicit ReadOnlyVelmarConfig(VelmarConfig *config, QObject *parent = nullptr);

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
    QString getFontFamily();
    QString getFontSize();
    QString getFontColor();
    QString getFontBold();
    QString getFontItalics();
    QString getFontUnderline();
    bool isDesktopViewSelfAdaptionScale();
    bool isEnterSend();
    bool getCloseTipsIsExit();
    bool getCloseTipsIsShow();

private:
    QPointer<VelmarConfig> m_config;
};

#endif
