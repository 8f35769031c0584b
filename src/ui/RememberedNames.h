#ifndef UI_REMEMBEREDNAMES_H
#define UI_REMEMBEREDNAMES_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// The user names that logged in on this machine, in the names file: the Base64 text of the
// UTF-8 names, each followed by ",", the most recent last. Between rewrites the file is
// read-only. A rewrite goes to a new file that replaces the old one only when it is complete,
// so a failed rewrite leaves the file (and this list) as they were.
class RememberedNames
{
public:
    explicit RememberedNames(const QString &path);

    // Reads the file: the names in file order, each once (at its last place); empty parts
    // are skipped. A missing or unreadable file gives none.
    QStringList load();
    QStringList names() const { return m_names; }

    // Moves the name to the end of the list (adding it when new) and rewrites the file.
    // A name holding "," cannot be stored in the file's format and is not remembered.
    // False when nothing was written.
    bool remember(const QString &name);
    // Removes every entry equal to the name and rewrites the file. False when nothing was
    // written.
    bool remove(const QString &name);

    static QStringList decode(const QByteArray &fileBytes);
    static QByteArray encode(const QStringList &names);

private:
    bool rewrite(const QStringList &names);

    const QString m_path;
    QStringList m_names;
};

#endif
