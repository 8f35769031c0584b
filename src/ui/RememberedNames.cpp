#include "ui/RememberedNames.h"

#include <QFile>
#include <QSaveFile>

namespace {

const QFileDevice::Permissions kReadOnly = QFileDevice::ReadOwner;
const QFileDevice::Permissions kWritable = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// The file holds a few names; a much larger one is not the names file.
const qint64 kMaxFileSize = 1 << 20;

} // namespace

RememberedNames::RememberedNames(const QString &path) : m_path(path) {}

QStringList RememberedNames::decode(const QByteArray &fileBytes)
{
    const QString text = QString::fromUtf8(QByteArray::fromBase64(fileBytes));
    QStringList names;
    for (const QString &name : text.split(QLatin1Char(','))) {
        if (name.isEmpty())
            continue;
        names.removeAll(name);
        names.append(name);
    }
    return names;
}

QByteArray RememberedNames::encode(const QStringList &names)
{
    QByteArray text;
    for (const QString &name : names)
        text += name.toUtf8() + ',';
    return text.toBase64();
}

QStringList RememberedNames::load()
{
    m_names.clear();
    QFile file(m_path);
    if (file.exists())
        file.setPermissions(kReadOnly);
    if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxFileSize)
        m_names = decode(file.readAll());
    return m_names;
}

bool RememberedNames::remember(const QString &name)
{
    if (name.isEmpty() || name.contains(QLatin1Char(',')))
        return false;
    QStringList names = m_names;
    names.removeAll(name);
    names.append(name);
    return rewrite(names);
}

bool RememberedNames::remove(const QString &name)
{
    if (name.isEmpty())
        return false;
    QStringList names = m_names;
    names.removeAll(name);
    return rewrite(names);
}

bool RememberedNames::rewrite(const QStringList &names)
{
    if (QFile::exists(m_path))
        QFile::setPermissions(m_path, kWritable);
    QSaveFile file(m_path);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        const QByteArray bytes = encode(names);
        // The explicit flush matters: a write that fails only while commit() closes the
        // file (a full disk, a size limit) would otherwise go unnoticed and the cut file
        // would replace the old one.
        ok = file.write(bytes) == bytes.size() && file.flush() && file.commit();
        if (!ok)
            file.cancelWriting();
    }
    if (QFile::exists(m_path))
        QFile::setPermissions(m_path, kReadOnly);
    if (ok)
        m_names = names;
    return ok;
}
