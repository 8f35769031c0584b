// What the home page hands the client (member pictures, notices) and what the web service
// answers (preferences, chat history), read from arbitrary bytes; and every text, made a
// script literal, must stay one literal on one line.
#include "controller/JsonReader.h"
#include "ui/PageMessages.h"

#include <QJsonDocument>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QString text = QString::fromUtf8(bytes);

    PageMessages::MemberPicture picture;
    PageMessages::parseMemberPicture(text, &picture);
    PageMessages::Notice notice;
    PageMessages::parseNotice(text, &notice);

    const QJsonDocument document = JsonReader::read(bytes);
    if (document.isObject()) {
        PageMessages::parsePreferences(document.object());
        QList<PageMessages::ChatRecord> records;
        PageMessages::parseChatRecords(document.object(), &records);
    }

    const QString literal = PageMessages::scriptLiteral(text);
    if (literal.size() < 2 || !literal.startsWith('"') || !literal.endsWith('"'))
        std::abort();
    bool escaped = false;
    for (int i = 1; i < literal.size() - 1; ++i) {
        const ushort c = literal[i].unicode();
        if (c < 0x20 || c == 0x2028 || c == 0x2029)
            std::abort(); // a raw line end or control would break the script
        if (escaped) {
            escaped = false;
            continue;
        }
        if (c == '\\')
            escaped = true;
        else if (c == '"' || c == '\'')
            std::abort(); // an unescaped quote would end the literal
    }
    if (escaped)
        std::abort(); // the closing quote escaped
    return 0;
}
