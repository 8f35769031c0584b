// Feeds the login dialog's reading of the web service's answers: a check's answer body as
// the HTTP transport hands it on (a JSON object whose "result" is an object), the retCode
// table over it, and the update decision over the version it carries.

#include "ui/Login.h"
#include "ui/LoginAnswer.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 16))
        return 0;
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return 0;
    const QJsonValue result = document.object().value(QStringLiteral("result"));
    if (!result.isObject())
        return 0;
    const QString clientVersion = QStringLiteral("2.3.1");
    const LoginAnswer answer = LoginAnswer::parse(result.toObject(), clientVersion);
    if (answer.code == LoginAnswer::Current || answer.code == LoginAnswer::UpdateDemanded) {
        QString path;
        const Login::UpdateMode mode = Login::updateDecision(answer.text, clientVersion, &path);
        // A download path always stays below the service's base and carries the version.
        if (mode != Login::NoUpdate && !path.startsWith(QStringLiteral("/client")))
            __builtin_trap();
    }
    return 0;
}
