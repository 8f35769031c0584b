#ifndef UI_LOGINANSWER_H
#define UI_LOGINANSWER_H

#include <QJsonObject>
#include <QMetaType>
#include <QString>

// What the login dialog makes of the "result" object of a version or login check.
struct LoginAnswer {
    // The dialog's reaction codes; 5 (no answer in time), 6 (download ended) and 7 for a
    // network error come from the dialog itself.
    enum Code {
        Current = 0,       // "000000": logged in, or the version check passed
        WrongPassword = 1, // "030005"
        Accepted = 2,      // "030014"
        UpdateDemanded = 3,// "030013"
        TimedOut = 5,
        DownloadEnded = 6,
        Failed = 7,
    };

    // Whether the answer carried a text "retCode"; without one the dialog does not react.
    bool hasRetCode = false;
    int code = Failed;
    // The carried version for 0 and 3, the failure text for 7, empty otherwise.
    QString text;
    bool hasUserId = false;
    QString userId;
    bool hasNickname = false;
    QString nickname;

    // The retCode table: the first row whose code the retCode holds (anywhere in it) decides.
    // The carried version is the answer's "version" text when it has one, else
    // clientVersion. Members of other types than text are ignored.
    static LoginAnswer parse(const QJsonObject &result, const QString &clientVersion);
};

Q_DECLARE_METATYPE(LoginAnswer)

#endif
