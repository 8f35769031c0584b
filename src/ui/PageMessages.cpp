/*
 * Checks and converts what passes between the web pages and the client. JSON texts and result
 * objects become plain structures, with strictness differing by message: a member picture needs
 * all its fields, while a notice falls back to defaults. In the other direction, text becomes a
 * script literal, and a URL can be tested for lying inside the pages folder.
 */
#include "PageMessages.h"

#include "controller/JsonReader.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Anything but an object at the top level, such as an array, sets ok to false and returns an empty
// object.
QJsonObject objectOf(const QString &json, bool *ok)
{
    const QJsonDocument document = JsonReader::read(json.toUtf8());
    *ok = document.isObject();
    return document.object();
}

// result.data.<name> when it is an array.
bool dataArray(const QJsonObject &result, const char *name, QJsonArray *array)
{
    const QJsonValue data = result.value("data");
    // When data or the list is missing or has another type, the array comes out empty and the
    // result is false.
    const QJsonValue list = data.isObject() ? data.toObject().value(name) : QJsonValue();
    *array = list.toArray();
    return list.isArray();
}

} // namespace

bool PageMessages::parseMemberPicture(const QString &json, MemberPicture *picture)
{
    bool ok = false;
    const QJsonObject object = objectOf(json, &ok);
    if (!ok)
        return false;
    const QJsonValue user = object.value("username");
    const QJsonValue image = object.value("imageurl");
    const QJsonValue nick = object.value("nickname");
    // The picture is written only after all three fields have proved to be text, so a refused
    // message leaves it untouched.
    if (!user.isString() || !image.isString() || !nick.isString())
        return false;
    picture->userName = user.toString();
    picture->imageUrl = image.toString();
    picture->nickname = nick.toString();
    return true;
}

bool PageMessages::parseNotice(const QString &json, Notice *notice)
{
    bool ok = false;
    const QJsonObject object = objectOf(json, &ok);
    if (!ok)
        return false;
    notice->title = object.value("title").toString();
    notice->description = object.value("description").toString();
    // A missing or non-numeric level counts as 0; fractions are cut off below, so 2.9 becomes 2.
    const double level = object.value("level").toDouble(0);
    // Out-of-range numbers would make the conversion undefined.
    notice->level = level >= -1e6 && level <= 1e6 ? static_cast<int>(level) : 0;
    return true;
}

QList<QPair<QString, QString>> PageMessages::parsePreferences(const QJsonObject &result)
{
    QList<QPair<QString, QString>> pairs;
    QJsonArray list;
    // The result is ignored on purpose: without a list, the loop has nothing to do and the pairs
    // stay empty.
    dataArray(result, "preferences", &list);
    for (const QJsonValue &item : list) {
        // QVariant also converts numbers to text (5 becomes "5"), where QJsonValue::toString()
        // would give an empty string.
        const QVariantMap map = item.toObject().toVariantMap();
        pairs.append({map.value("key").toString(), map.value("value").toString()});
    }
    return pairs;
}

bool PageMessages::parseChatRecords(const QJsonObject &result, QList<ChatRecord> *records)
{
    QJsonArray list;
    if (!dataArray(result, "records", &list))
        return false;
    for (const QJsonValue &item : list) {
        const QVariantMap map = item.toObject().toVariantMap();
        // Records are added behind those already in the list, which is not cleared. An item that
        // is no object adds a record of empty texts.
        records->append(
            {map.value("sender").toString(), map.value("time").toString(),
             map.value("content").toString()});
    }
    return true;
}

// The surrounding double quotes are part of the result, so it goes into a script without further
// quoting. Backslashes are escaped too; otherwise one at the end of the text would swallow the
// closing quote.
QString PageMessages::scriptLiteral(const QString &text)
{
    QString literal;
    literal.reserve(text.size() + 2);
    literal += '"';
    for (const QChar c : text) {
        const ushort u = c.unicode();
        switch (u) {
        case '"': literal += "\\\""; break;
        case '\'': literal += "\\'"; break;
        case '\\': literal += "\\\\"; break;
        case '\n': literal += "\\n"; break;
        case '\r': literal += "\\r"; break;
        default:
            // Line terminators in a script literal (U+2028/2029 too) end it; other
            // controls are escaped so the script text stays printable.
            if (u < 0x20 || u == 0x7f || u == 0x2028 || u == 0x2029)
                literal += QString("\\u%1").arg(u, 4, 16, QChar('0'));
            else
                literal += c;
        }
    }
    literal += '"';
    return literal;
}

bool PageMessages::isOwnPage(const QUrl &url, const QString &pagesFolder)
{
    // A file URL with a host names a network share, not a local page.
    if (!url.isLocalFile() || !url.host().isEmpty())
        return false;
    // Canonical paths have links and ".." resolved and are empty when nothing exists there, so
    // both the folder and the page must exist. The added "/" keeps "/app/pages2/a.html" from
    // matching the folder "/app/pages".
    const QString folder = QFileInfo(pagesFolder).canonicalFilePath();
    const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
    return !folder.isEmpty() && !path.isEmpty() && path.startsWith(folder + '/');
}
