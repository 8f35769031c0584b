#ifndef MODEL_MEMBERACCESSLIST_H
#define MODEL_MEMBERACCESSLIST_H

#include <QSet>
#include <QString>

#include <mutex>
#include <string>

// The full JIDs of the room's current members, for the RFB server's access check, which
// runs on its clients' threads. The room's event handler adds and removes members on the
// signalling thread before the GUI thread hears of them, so a peer that the call client
// accepted is never refused for want of a GUI update.
//
// The lock is a standard mutex: a contended QMutex waits inside Qt's library, where
// ThreadSanitizer cannot see it, and the checks would then look like races.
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
    mutable std::mutex m_mutex;
    QSet<QString> m_members; // guarded by m_mutex
};

#endif
