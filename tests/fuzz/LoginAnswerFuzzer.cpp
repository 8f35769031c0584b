// Feeds the login dialog's reading of the web service's answers: the "result" object of a
// version or login check, through the retCode table, and the update decision over the
// version it carries.
//
// The input describes the object line by line, so that every member type reaches the parser
// (the JSON text itself is Qt's to read): each line is a kind letter, a member name, "=" and
// a value. Kinds: s text, n number, b boolean, z null, a array of the value's ","-parts,
// o object holding the value as its "retCode"; a line "c..." sets the client version.

#include "ui/Login.h"
#include "ui/LoginAnswer.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 16))
        return 0;
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QString clientVersion = QStringLiteral("2.3.1");
    QJsonObject result;
    for (const QByteArray &line : input.split('\n')) {
        if (line.isEmpty())
            continue;
        const char kind = line[0];
        if (kind == 'c') {
            clientVersion = QString::fromUtf8(line.mid(1));
            continue;
        }
        const int eq = line.indexOf('=');
        if (eq < 1)
            continue;
        const QString name = QString::fromUtf8(line.mid(1, eq - 1));
        const QByteArray value = line.mid(eq + 1);
        switch (kind) {
        case 's': result.insert(name, QString::fromUtf8(value)); break;
        case 'n': result.insert(name, value.toDouble()); break;
        case 'b': result.insert(name, !value.isEmpty() && value[0] == '1'); break;
        case 'z': result.insert(name, QJsonValue::Null); break;
        case 'a': {
            QJsonArray array;
            for (const QByteArray &part : value.split(','))
                array.append(QString::fromUtf8(part));
            result.insert(name, array);
            break;
        }
        case 'o': result.insert(name, QJsonObject{{"retCode", QString::fromUtf8(value)}}); break;
        default: break;
        }
    }

    const LoginAnswer answer = LoginAnswer::parse(result, clientVersion);
    // Only the table's texts or a carried version come out; ids only when they were text.
    if (answer.hasUserId && !result.value(QStringLiteral("userid")).isString())
        __builtin_trap();
    if (answer.code == LoginAnswer::Current || answer.code == LoginAnswer::UpdateDemanded) {
        QString path;
        const Login::UpdateMode mode = Login::updateDecision(answer.text, clientVersion, &path);
        // A download path always stays below the service's base and names the version.
        if (mode != Login::NoUpdate && !path.startsWith(QStringLiteral("/client")))
            __builtin_trap();
        if (mode == Login::NoUpdate && !answer.text.isEmpty() && answer.text != clientVersion)
            __builtin_trap();
    }
    return 0;
}
