#ifndef MODEL_MEMBERACCESSLIST_H
#define MODEL_MEMBERACCESSLIST_H

#include <QMutex>
#include <QSet>
#include <QString>

// The full JIDs of the room's current members, for the RFB server's access check, which
// runs on its clients' threads. The room's event handler adds and removes members on the
// signalling thread before the GUI thread hears of them, so a peer that the call client
// accepted is never refused for want of a GUI update.
class MemberAccessList
{
public:
    void add(const QString &fullJid);
    void remove(const QString &fullJid);
    void clear();
    bool contains(const QString &fullJid) const;
    // Convenience for the access check's byte strings (UTF-8).
    bool containsUtf8(const std::string &fullJid) const;

private:
    mutable QMutex m_mutex;
    QSet<QString> m_members; // guarded by m_mutex
};

#endif
