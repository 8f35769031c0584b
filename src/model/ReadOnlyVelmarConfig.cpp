/*
 * Generates the read-only getters from one macro, each passing the call to the settings store at
 * the moment it is made. Nothing is cached, so a change in the store shows at the next call. The
 * store is held by a QPointer, which becomes null when the store is deleted.
 */
#include "model/ReadOnlyVelmarConfig.h"

#include "model/VelmarConfig.h"

// The store is not owned and may be null, in which case the getters give their empty values from
// the start.
ReadOnlyVelmarConfig::ReadOnlyVelmarConfig(VelmarConfig *config, QObject *parent)
    : QObject(parent), m_config(config)
{
}

// Each getter answers as the store does; with the store gone, the type's empty value.
#define FORWARD(type, name, empty) \
    type ReadOnlyVelmarConfig::name() { return m_config ? m_config->name() : empty; }

// This line becomes getServerService(), returning m_config->getServerService() or, without a
// store, QString(). The macro uses one name for both classes, so a getter renamed in one must be
// renamed in the other.
FORWARD(QString, getServerService, QString())
FORWARD(QString, getServerName, QString())
FORWARD(QString, getServerIp_https, QString())
FORWARD(QString, getServerPort_https, QString())
FORWARD(QString, getServer_https, QString())
FORWARD(QString, getServer_http, QString())
FORWARD(QString, getServer_http_, QString())
FORWARD(QString, getChatroomDomain, QString())
FORWARD(QString, getServerDomain, QString())
FORWARD(QString, getResourceName, QString())
FORWARD(QString, getVersion, QString())
FORWARD(QString, getLogCfg, QString())
FORWARD(QString, getDownloadPath, QString())
FORWARD(QString, getFontFamily, QString())
FORWARD(QString, getFontSize, QString())
FORWARD(QString, getFontColor, QString())
FORWARD(QString, getFontBold, QString())
FORWARD(QString, getFontItalics, QString())
FORWARD(QString, getFontUnderline, QString())
FORWARD(unsigned, getTransferOpt, 0)
FORWARD(unsigned, getLogFileSize, 0)
FORWARD(bool, isDesktopViewSelfAdaptionScale, false)
FORWARD(bool, isEnterSend, false)
FORWARD(bool, getCloseTipsIsExit, false)
FORWARD(bool, getCloseTipsIsShow, false)

#undef FORWARD
