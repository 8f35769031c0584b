#ifndef SETUP_COMMON_INSTALLLOG_H
#define SETUP_COMMON_INSTALLLOG_H

#include <QString>

// The install log that the setup tools append to, one UTF-8 line per entry:
// "yyyy-MM-dd hh:mm:ss ddd:::<text>". Its folder must be a real folder of the running user's
// with no access for others (0700); the file is opened for appending without following a
// link and written only when it is a regular file of ours that others cannot read or write
// (checked on the open descriptor). Anything else loses the line silently: a log is never
// worth writing through a link someone else planted.
class InstallLog
{
public:
    // The log of an installation: $XDG_STATE_HOME/velmar/install.log (default
    // ~/.local/state/velmar), or /var/log/velmar/install.log for the system-wide installation.
    // Empty when no state folder can be named.
    static QString defaultPath(bool systemWide);

    // Where lines go ("install.log" until set) and which file the message box's link opens
    // (empty until set: no link).
    static void setInstallLogPath(const QString &path);
    static void setOpenLogPath(const QString &path);
    static QString installLogPath();
    static QString openLogPath();

    // Creates the log's folder (0700) when missing. False when the folder is missing or not
    // a private folder of ours.
    static bool prepareFolder(const QString &logPath);

    // Appends one line; false when it could not be written.
    static bool write(const QString &text);
    // 27 asterisks, the text and 31 asterisks.
    static bool writeBanner(const QString &text);
};

inline bool writeInstallLog(const QString &text)
{
    return InstallLog::write(text);
}

#endif
