#ifndef DESKTOPOPENER_H
#define DESKTOPOPENER_H

#include <QString>
#include <QStringList>

class QUrl;

// Opens web addresses in the user's browser, local files with their programs and starts
// programs, for the windows. Only http and https addresses are opened; programs start with an
// argument list, never through a shell.
class DesktopOpener
{
public:
    virtual ~DesktopOpener() = default;

    // False, doing nothing, for any scheme but http and https.
    virtual bool openUrl(const QUrl &url) = 0;
    virtual bool startProgram(const QString &path, const QStringList &arguments) = 0;
    // Opens a local file or folder with the desktop's program for it (the system opener);
    // false, doing nothing, here.
    virtual bool openLocalFile(const QString &path);

    // Whether openUrl may take the address: an absolute http or https URL with a host.
    static bool isWebAddress(const QUrl &url);

    // The program's opener: the desktop's browser and detached processes. Process-wide.
    static DesktopOpener *system();
};

#endif
