#ifndef PAGEMESSAGES_H
#define PAGEMESSAGES_H

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

// What the home page and the web service send in JSON, read into plain values, and the two
// rules of the page bridge: which pages are the client's own, and how a text enters a script.
class PageMessages
{
public:
    // The page's answer to a member-picture request.
    struct MemberPicture {
        QString userName;
        QString imageUrl;
        QString nickname;
    };
    // A notice from the page.
    struct Notice {
        QString title;
        QString description;
        int level = 0;
    };
    struct ChatRecord {
        QString sender;
        QString time;
        QString content;
    };

    // {"username", "imageurl", "nickname"}, all three strings; false for anything else.
    static bool parseMemberPicture(const QString &json, MemberPicture *picture);
    // A JSON object with "title", "description" (strings, may be missing) and "level" (a
    // number, 0 when missing); false when the text is not an object.
    static bool parseNotice(const QString &json, Notice *notice);
    // The (key, value) texts of result.data.preferences, in order; empty for another shape.
    static QList<QPair<QString, QString>> parsePreferences(const QJsonObject &result);
    // result.data.records; false when "records" is not an array.
    static bool parseChatRecords(const QJsonObject &result, QList<ChatRecord> *records);

    // A JavaScript string literal in double quotes that evaluates to exactly |text|: quotes,
    // the backslash, line and paragraph separators and every control character escaped.
    static QString scriptLiteral(const QString &text);

    // Whether |url| is a local file inside |pagesFolder|, both by their canonical paths (so
    // neither ".." nor a symbolic link leads out of it). Only such pages get the bridge.
    static bool isOwnPage(const QUrl &url, const QString &pagesFolder);
};

#endif
