/*
 * Turns the JSON result of a check into the values the login dialog reacts to. The user id and
 * nickname are filled in before the retCode is looked at, so an answer without a usable retCode
 * still carries them. A table then maps the retCode to a reaction code and its text.
 */
#include "ui/LoginAnswer.h"

#include <QJsonValue>

namespace {

const char kServerRefused[] = "服务器拒绝";
const char kUserOrPasswordFault[] = "用户名或密码异常";
const char kLoginFault[] = "登录异常，请检查网络连接或稍候再试";

} // namespace

LoginAnswer LoginAnswer::parse(const QJsonObject &result, const QString &clientVersion)
{
    LoginAnswer answer;
    QString version = clientVersion;

    const QJsonValue userId = result.value(QLatin1String("userid"));
    if (userId.isString()) {
        answer.hasUserId = true;
        answer.userId = userId.toString();
    }
    const QJsonValue nickname = result.value(QLatin1String("nickname"));
    if (nickname.isString()) {
        answer.hasNickname = true;
        answer.nickname = nickname.toString();
    }
    const QJsonValue carried = result.value(QLatin1String("version"));
    if (carried.isString())
        version = carried.toString();

    const QJsonValue retCode = result.value(QLatin1String("retCode"));
    // The answer leaves here with code still Failed, so hasRetCode has to be tested before code.
    if (!retCode.isString())
        return answer;
    answer.hasRetCode = true;

    const QString code = retCode.toString();
    const struct {
        const char *contains;
        int code;
        bool carriesVersion;
        const char *text;
    } table[] = {
        {"000000", Current, true, ""},
        {"030005", WrongPassword, false, ""},
        {"030014", Accepted, false, ""},
        {"030013", UpdateDemanded, true, ""},
        {"040002", Failed, false, kServerRefused},
        {"060007", Failed, false, kUserOrPasswordFault},
    };
    // A retCode only has to contain a row's digits: "E030014" gives Accepted. When several rows
    // match, the earlier one wins, so row order matters.
    for (const auto &row : table) {
        if (code.contains(QLatin1String(row.contains))) {
            answer.code = row.code;
            answer.text = row.carriesVersion ? version : QString::fromUtf8(row.text);
            return answer;
        }
    }
    // An unlisted retCode, an empty one included, counts as a failure.
    answer.code = Failed;
    answer.text = QString::fromUtf8(kLoginFault);
    return answer;
}
