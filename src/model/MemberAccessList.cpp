/*
 * Each operation holds the mutex for its single set call, so calls from different threads take
 * turns and a membership answer describes only the moment it was computed.
 */
#include "model/MemberAccessList.h"


void MemberAccessList::add(const QString &fullJid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_members.insert(fullJid);
}

void MemberAccessList::remove(const QString &fullJid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_members.remove(fullJid);
}

void MemberAccessList::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_members.clear();
}

bool MemberAccessList::contains(const QString &fullJid) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_members.contains(fullJid);
}

bool MemberAccessList::containsUtf8(const std::string &fullJid) const
{
    // Takes no lock here because contains() does, and a std::mutex must not be locked twice by the
    // same thread.
    return contains(QString::fromStdString(fullJid));
}
