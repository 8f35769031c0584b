#include "model/MemberAccessList.h"

#include <QMutexLocker>

void MemberAccessList::add(const QString &fullJid)
{
    QMutexLocker lock(&m_mutex);
    m_members.insert(fullJid);
}

void MemberAccessList::remove(const QString &fullJid)
{
    QMutexLocker lock(&m_mutex);
    m_members.remove(fullJid);
}

void MemberAccessList::clear()
{
    QMutexLocker lock(&m_mutex);
    m_members.clear();
}

bool MemberAccessList::contains(const QString &fullJid) const
{
    QMutexLocker lock(&m_mutex);
    return m_members.contains(fullJid);
}

bool MemberAccessList::containsUtf8(const std::string &fullJid) const
{
    return contains(QString::fromStdString(fullJid));
}
