#ifndef SETUP_COMMON_INSTALLLAYOUT_H
#define SETUP_COMMON_INSTALLLAYOUT_H

#include <QString>

// Where an installation keeps its pieces. The prefix is a folder of velmar's own named
// "velmar": /opt/velmar is the system-wide installation (record in /etc, menu entries in
// /usr/local/share/applications, log in /var/log/velmar); any other is a user's (record in
// $XDG_CONFIG_HOME, entries in $XDG_DATA_HOME/applications, log in $XDG_STATE_HOME/velmar).
// The install step (cmake/InstallRecord.cmake) writes the same places.
class InstallLayout
{
public:
    static const char kSystemPrefix[];

    explicit InstallLayout(const QString &prefix);

    // The prefix that holds the running program (<prefix>/bin/<program>), from /proc/self/exe.
    static QString runningPrefix();

    QString prefix() const { return m_prefix; }
    bool isSystemWide() const;
    // <prefix>/bin
    QString binFolder() const;
    // velmar/install.ini in the configuration home (or /etc). Empty when no home is known.
    QString recordPath() const;
    // The folder of velmar.desktop and velmar-uninstall.desktop.
    QString applicationsFolder() const;
    QString logPath() const;

    // True when nobody but the running user or root can change what the path names: the
    // path and each of its parents are owned by the running user or root and are not
    // writable by group or others (a root-owned sticky folder such as /tmp is allowed as a
    // parent: nobody else can rename or remove what we own in it). Links among the parents are
    // resolved first; a link at the path itself is judged as a link (its owner), not followed.
    static bool isProtectedPath(const QString &absolutePath, QString *why = nullptr);

private:
    QString m_prefix;
};

#endif
