#include "JsonReader.h"

#include <QJsonParseError>
#include <QSet>
#include <QVector>

#include <cctype>

namespace {

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Reads the string whose opening quote is at |*pos| and leaves |*pos| after its closing quote.
// With |text|, the string goes there with its escapes decoded (so that "a" and "\u0061" are one
// name, as they are to Qt); values are only passed over. False when the string is not closed or
// holds a broken \u escape.
bool readString(const QByteArray &json, int *pos, QString *text)
{
    const int size = json.size();
    int i = *pos + 1;
    int runStart = i;
    auto appendRun = [&](int end) {
        if (text)
            text->append(QString::fromUtf8(json.constData() + runStart, end - runStart));
    };
    auto append = [&](QChar c) {
        if (text)
            text->append(c);
    };
    if (text)
        text->clear();
    while (i < size) {
        const char c = json.at(i);
        if (c == '"') {
            appendRun(i);
            *pos = i + 1;
            return true;
        }
        if (c != '\\') {
            ++i;
            continue;
        }
        appendRun(i);
        if (i + 1 >= size)
            return false;
        const char escaped = json.at(i + 1);
        i += 2;
        switch (escaped) {
        case 'b': append(QLatin1Char('\b')); break;
        case 'f': append(QLatin1Char('\f')); break;
        case 'n': append(QLatin1Char('\n')); break;
        case 'r': append(QLatin1Char('\r')); break;
        case 't': append(QLatin1Char('\t')); break;
        case 'u': {
            if (i + 4 > size)
                return false;
            const QByteArray digits = json.mid(i, 4);
            for (const char digit : digits) {
                if (!std::isxdigit(static_cast<unsigned char>(digit)))
                    return false;
            }
            append(QChar(digits.toUShort(nullptr, 16)));
            i += 4;
            break;
        }
        default:
            // '"', '\\', '/', and any unknown escape, which Qt's parser takes as the character
            // escaped.
            append(QLatin1Char(escaped));
            break;
        }
        runStart = i;
    }
    return false;
}

} // namespace

QJsonDocument JsonReader::read(const QByteArray &json, QString *error)
{
    const int repeated = firstRepeatedName(json);
    if (repeated >= 0) {
        if (error)
            *error = QStringLiteral("a name is repeated in one object at offset %1").arg(repeated);
        return QJsonDocument();
    }
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = parseError.errorString();
        return QJsonDocument();
    }
    if (error)
        error->clear();
    return document;
}

int JsonReader::firstRepeatedName(const QByteArray &json)
{
    // One entry per open object or array; objects keep the names seen so far. The walk only
    // needs to tell names from values: a string is a name when it comes first in an object or
    // right after one of its commas. Where the text is not JSON the walk stops and leaves the
    // verdict to Qt's parser, which then stops at the same place or earlier.
    struct Level {
        bool object = false;
        bool nameNext = false;
        QSet<QString> names;
    };
    QVector<Level> levels;
    QString text;
    const int size = json.size();
    int i = 0;
    while (i < size) {
        const char c = json.at(i);
        if (isJsonSpace(c)) {
            ++i;
            continue;
        }
        switch (c) {
        case '{':
        case '[':
            if (levels.size() >= MaxDepth)
                return -1;
            levels.append(Level());
            levels.last().object = c == '{';
            levels.last().nameNext = c == '{';
            ++i;
            break;
        case '}':
        case ']':
            if (levels.isEmpty())
                return -1;
            levels.removeLast();
            ++i;
            break;
        case ',':
            if (!levels.isEmpty() && levels.last().object)
                levels.last().nameNext = true;
            ++i;
            break;
        case '"': {
            const int start = i;
            const bool name = !levels.isEmpty() && levels.last().nameNext;
            if (!readString(json, &i, name ? &text : nullptr))
                return -1;
            if (name) {
                Level &level = levels.last();
                level.nameNext = false;
                if (level.names.contains(text))
                    return start;
                level.names.insert(text);
            }
            break;
        }
        default:
            // Numbers, literals and colons; anything else is Qt's to refuse.
            if (!levels.isEmpty())
                levels.last().nameNext = false;
            ++i;
            break;
        }
    }
    return -1;
}
