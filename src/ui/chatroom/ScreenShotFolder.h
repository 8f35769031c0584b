#ifndef UI_CHATROOM_SCREENSHOTFOLDER_H
#define UI_CHATROOM_SCREENSHOTFOLDER_H

#include <QByteArray>
#include <QDate>
#include <QString>

#include <functional>

// The folder of finished screenshots, data folder + "screenshot/". Pictures go into new files
// named "screen-<yyyyMMdd>-<five hexadecimal digits>.jpg"; a name that is taken, by a file or
// by a link, is never opened. Purging removes what the folder holds without following links.
class ScreenShotFolder
{
public:
    static constexpr int NameAttempts = 16;

    // |dataFolder| ends with "/".
    explicit ScreenShotFolder(const QString &dataFolder);

    // Ends with "/".
    QString path() const { return m_path; }
    // Creates the folder when it is missing; false when it cannot be.
    bool create() const;
    // Writes |jpeg| to a new file of |date| whose number comes from |random| (its low 20
    // bits); a taken name draws again, up to NameAttempts times. The file's path, or empty
    // when nothing could be written (a partly written file is removed).
    QString write(const QByteArray &jpeg, const QDate &date,
                  const std::function<quint32()> &random) const;
    // Removes every entry of the folder, hidden ones included; the folder itself stays.
    void purge() const;

    // Removes what |folder| holds, last entry first: a link (to whatever) as a link, a file,
    // a folder after what it holds. Failures are skipped.
    static void removeEntries(const QString &folder);

private:
    const QString m_path;
};

#endif
