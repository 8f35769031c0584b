#ifndef SETUP_UNINSTALL_INSTALLRECORD_H
#define SETUP_UNINSTALL_INSTALLRECORD_H

#include "setup/common/InstallLayout.h"

#include <QString>

// The install record (velmar/install.ini, section [velmar]) that the install step writes:
// InstallLocation, MenuEntry, UninstallEntry. The uninstaller believes it only when it names
// the installation that holds the running program and nobody else could have changed it
// or the installation.
class InstallRecord
{
public:
    // Reads and checks the record of the installation at layout's prefix. False with the
    // reason when it is missing, foreign or unsafe.
    static bool load(const InstallLayout &layout, InstallRecord *record, QString *why);

    QString installLocation;
    QString menuEntry;       // <applications>/velmar.desktop
    QString uninstallEntry;  // <applications>/velmar-uninstall.desktop
};

#endif
