/*
 * Reads a testbed's settings and accounts into two maps, once, in the constructor. The settings
 * come first because one of them holds the path of the accounts file. After that the object is
 * only read: lookups copy out of the maps, and an unknown name gives an empty string or an account
 * with empty fields. A test puts REQUIRE_TESTBED ahead of its first lookup.
 */
#ifndef TESTS_SRC_CONTROLLER_TESTBEDENV_H
#define TESTS_SRC_CONTROLLER_TESTBEDENV_H

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include "support/RequirePeer.h"

// The running testbed's testbed.env and accounts.json, from the folder named by
// $VELMAR_TESTBED; valid() is false when there is none.
class TestbedEnv
{
public:
    struct Account {
        QString user;
        QString xmppPassword;
        QString userid;
        QString nickname;
        QString turnPassword;
    };

    TestbedEnv()
    {
        const QString dir = qEnvironmentVariable("VELMAR_TESTBED");
        QFile env(dir + "/testbed.env");
        // The empty name is tested before the open, which would otherwise try /testbed.env in the
        // root folder.
        if (dir.isEmpty() || !env.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray &raw : env.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            const int eq = line.indexOf('=');
            // An index of -1 means no '=' (blank lines too) and 0 means an empty key; both are
            // skipped. Only the first '=' splits, so A=b=c gives A the value "b=c".
            if (line.startsWith('#') || eq <= 0)
                continue;
            QString value = line.mid(eq + 1);
            // Strips one pair of single quotes: 'a b' becomes a b. The size test keeps a lone
            // quote from counting as both ends.
            if (value.size() >= 2 && value.startsWith('\'') && value.endsWith('\''))
                value = value.mid(1, value.size() - 2);
            m_values.insert(line.left(eq), value);
        }
        QFile accounts(value("TESTBED_ACCOUNTS"));
        // If this file can't be opened, or holds no "accounts" array, the account map stays empty
        // while valid() still returns true.
        if (accounts.open(QIODevice::ReadOnly)) {
            const QJsonArray list = QJsonDocument::fromJson(accounts.readAll())
                                        .object()
                                        .value("accounts")
                                        .toArray();
            for (const auto &entry : list) {
                const QJsonObject a = entry.toObject();
                m_accounts.insert(a.value("user").toString(),
                                  Account{a.value("user").toString(),
                                          a.value("xmpp_password").toString(),
                                          a.value("userid").toString(),
                                          a.value("nickname").toString(),
                                          a.value("turn_password").toString()});
            }
        }
    }

    bool valid() const { return !m_values.isEmpty(); }
    QString value(const char *key) const { return m_values.value(key); }
    Account account(const QString &user) const { return m_accounts.value(user); }

private:
    QMap<QString, QString> m_values;
    QMap<QString, Account> m_accounts;
};

// The do/while (0) makes the macro a single statement that takes a semicolon, also in an unbraced
// if/else.
#define REQUIRE_TESTBED(env)                                                    \
    do {                                                                        \
        VELMAR_REQUIRE_PEER((env).valid(),                                      \
                            "no testbed: VELMAR_TESTBED names no running one"); \
    } while (0)

#endif
