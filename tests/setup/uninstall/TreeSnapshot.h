#ifndef TESTS_SETUP_UNINSTALL_TREESNAPSHOT_H
#define TESTS_SETUP_UNINSTALL_TREESNAPSHOT_H

// What a file tree holds, to tell what a program changed in it: each path (links not followed)
// with its type, mode, owner, and the sha256 of a file's bytes, a link's target or a device's
// number.
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

struct Node
{
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    QByteArray content;
    bool operator==(const Node &o) const
    {
        return mode == o.mode && uid == o.uid && gid == o.gid && content == o.content;
    }
    bool operator!=(const Node &o) const { return !(*this == o); }
};
using Snapshot = std::map<QString, Node>;

inline bool exists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// False when nothing is at the path.
inline bool nodeOf(const QString &path, Node *node)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *node = Node{st.st_mode, st.st_uid, st.st_gid, {}};
    if (S_ISLNK(st.st_mode)) {
        node->content = QFile::encodeName(QFile::symLinkTarget(path));
    } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        node->content =
            QByteArray::number(major(st.st_rdev)) + ':' + QByteArray::number(minor(st.st_rdev));
    } else if (S_ISREG(st.st_mode)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            QCryptographicHash hash(QCryptographicHash::Sha256);
            hash.addData(&file);
            node->content = hash.result().toHex();
        } else {
            node->content = "<unreadable>";
        }
    }
    return true;
}

// Every path below root but those in skip (and what lies below them), named as below
// shownRoot (root itself when empty).
inline Snapshot snapshot(const QString &root, const QStringList &skip,
                         const QString &shownRoot = QString())
{
    Snapshot result;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString shown = shownRoot.isEmpty() ? path : shownRoot + path.mid(root.size());
        bool skipped = false;
        for (const QString &s : skip)
            skipped = skipped || shown == s || shown.startsWith(s + '/');
        Node node;
        if (!skipped && nodeOf(path, &node))
            result[shown] = node;
    }
    return result;
}

// The paths that differ between two snapshots, one per line ("" when none).
inline std::string differences(const Snapshot &before, const Snapshot &after)
{
    std::string text;
    for (const auto &kv : before) {
        const auto it = after.find(kv.first);
        if (it == after.end())
            text += "gone: " + kv.first.toStdString() + "\n";
        else if (it->second != kv.second)
            text += "changed: " + kv.first.toStdString() + "\n";
    }
    for (const auto &kv : after)
        if (!before.count(kv.first))
            text += "new: " + kv.first.toStdString() + "\n";
    return text;
}

#endif
