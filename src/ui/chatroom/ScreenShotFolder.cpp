/*
 * Creates, fills and empties the screenshot folder. The constructor only builds the path, so
 * create() has to succeed before write() can open files there. write() draws random names until
 * one opens as a new file and returns its path. purge() hands the folder to the recursive
 * removeEntries(), which leaves the folder itself in place.
 */
#include "ScreenShotFolder.h"

#include "kit/base/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

ScreenShotFolder::ScreenShotFolder(const QString &dataFolder)
    : m_path(dataFolder + QStringLiteral("screenshot/"))
{
}

bool ScreenShotFolder::create() const
{
    return QDir().mkpath(m_path);
}

QString ScreenShotFolder::write(const QByteArray &jpeg, const QDate &date,
                                const std::function<quint32()> &random) const
{
    const QString stem = m_path + QStringLiteral("screen-") + date.toString(QStringLiteral("yyyyMMdd"))
                         + QLatin1Char('-');
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        // The mask keeps 20 bits, which is five hexadecimal digits, padded with zeros: a draw of
        // 0x12300042 becomes 00042.
        const QString path =
            stem + QStringLiteral("%1.jpg").arg(random() & 0xfffff, 5, 16, QLatin1Char('0'));
        QFile file(path);
        // O_CREAT | O_EXCL: an existing name, a dangling link included, is not opened.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // exists() follows links and is false for a dangling one, hence the separate
            // isSymLink(). Another cause, such as a missing folder, would fail for the next name
            // too, so the loop ends.
            if (QFileInfo(path).isSymLink() || QFileInfo::exists(path))
                continue;
            break;
        }
        // QFile buffers writes; flush() brings out an error such as a full disk before the path is
        // returned.
        if (file.write(jpeg) == jpeg.size() && file.flush()) {
            file.close();
            return path;
        }
        LOG(LS_WARNING) << "screenshot file not written: " << file.errorString().toStdString();
        file.remove();
        return QString();
    }
    LOG(LS_WARNING) << "no new screenshot file in " << m_path.toStdString();
    return QString();
}

void ScreenShotFolder::purge() const
{
    removeEntries(m_path);
}

void ScreenShotFolder::removeEntries(const QString &folder)
{
    QDir dir(folder);
    if (!dir.exists())
        return;
    // System makes the list include broken links and special files; without NoDotAndDotDot the
    // recursion would climb into the parent folder.
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        // The type of the entry itself (lstat): a link is removed as a link.
        if (it->isSymLink() || !it->isDir()) {
            QFile::remove(it->filePath());
        } else if (!dir.rmdir(it->fileName())) {
            // rmdir() refuses a folder that still has entries, so it is emptied first and then
            // removed.
            removeEntries(it->filePath());
            dir.rmdir(it->fileName());
        }
    }
}
