/*
 * Fills the service set from the process-wide instances; inputDisplay and idlePollMs keep their
 * defaults.
 */
#include "WindowServices.h"

#include "DesktopOpener.h"
#include "UiTimerFactory.h"
#include "controller/JingleGlue.h"
#include "model/VelmarConfig.h"

#include <QCoreApplication>
#include <QDir>

WindowServices WindowServices::program()
{
    WindowServices services;
    services.config = VelmarConfig::instance();
    services.glue = JingleGlue::instance();
    services.timers = UiTimerFactory::system();
    services.opener = DesktopOpener::system();
    services.pagesFolder = defaultPagesFolder();
    return services;
}

QString WindowServices::defaultPagesFolder()
{
    // cleanPath() resolves the "..": /opt/app/bin gives /opt/app/Pages. The application object
    // must exist before applicationDirPath() is called.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../Pages");
}
