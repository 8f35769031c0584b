#ifndef TESTS_SRC_UI_HOME_HOMETESTSUPPORT_H
#define TESTS_SRC_UI_HOME_HOMETESTSUPPORT_H

// Kit headers first (through the controller's test support): Qt's keyword macros would
// break them.
#include "src/controller/GlueTestSupport.h"

#include "controller/JingleGlue.h"
#include "controller/velmarQNetworkAccessManager.h"
#include "model/VelmarConfig.h"
#include "src/controller/TestbedEnv.h"
#include "ui/DesktopOpener.h"
#include "src/ui/ManualUiTimers.h"
#include "ui/VelmarWebPage.h"
#include "ui/WindowServices.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <QWebFrame>
#include <QWebPage>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// A page that lets every navigation through: a view's own check is all that stands between a
// page and the scripting objects.
class OpenPage : public VelmarWebPage
{
public:
    using VelmarWebPage::VelmarWebPage;

protected:
    bool acceptNavigationRequest(QWebFrame *, const QNetworkRequest &, NavigationType) override
    {
        return true;
    }
};

// Records what would have been opened in the browser or started.
class RecordingOpener : public DesktopOpener
{
public:
    bool openUrl(const QUrl &url) override
    {
        if (!isWebAddress(url))
            return false;
        opened << url.toString();
        return true;
    }
    bool startProgram(const QString &path, const QStringList &arguments) override
    {
        started << (QStringList{path} + arguments);
        return true;
    }
    QStringList opened;
    QList<QStringList> started;
};

// What left the client through its network manager: URL, headers and body of each request.
struct SentRequests {
    QMutex mutex;
    QStringList texts;
};

// A data folder whose settings point at the testbed, a controller over it whose network
// manager holds |user|'s web login (the login check, as the login dialog makes it), the
// manual timers and the recording opener.
class HomeFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_TESTBED(m_env);
        ASSERT_TRUE(m_dir.isValid());
        m_dataFolder = m_dir.path() + "/";
        QDir().mkpath(m_dataFolder + "Config");
        QFile ini(m_dataFolder + "Config/velconfig.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        const QByteArray address = m_env.value("TESTBED_ADDRESS").toUtf8();
        ini.write("[Server]\nIp_https=" + address + "\nPort_https=8443\nIp_http=" + address
                  + "\nPort_http=8080\n[Client]\nLog=tstamp-verbose-base64\n");
        ini.close();
        m_config.reset(new VelmarConfig(m_dataFolder));
        m_config->loadConfig();
    }

    void TearDown() override
    {
        if (m_glue)
            m_glue->shutdown();
        m_glue.reset();
        rtc::LogEntry::ResetForTesting();
    }

    // The controller, logged in on the web as |user| (not over XMPP).
    void makeGlue(const QString &user)
    {
        const TestbedEnv::Account account = m_env.account(user);
        m_user = user;
        m_password = user + "-pass";
        m_passwordHash = account.xmppPassword;
        m_glue.reset(new JingleGlue(m_config.get(), m_dataFolder, m_env.value("TESTBED_CA")));
        m_glue->setUserInfo(user, account.xmppPassword);
        m_glue->setLoginAnswer(account.userid, account.nickname);
        auto answer = std::make_shared<QString>();
        QUrlQuery form;
        form.addQueryItem("username", user);
        form.addQueryItem("password", account.xmppPassword);
        form.addQueryItem("version", "v0.0.0001");
        m_glue->httpRequest(
            "/user/pre-login-check.json", form,
            [answer](const QJsonObject &result) {
                // The controller thread; read on the GUI thread only after it is set.
                QMetaObject::invokeMethod(QCoreApplication::instance(), [answer, result] {
                    *answer = result.value("retCode").toString();
                });
            },
            [answer](const QString &error) {
                QMetaObject::invokeMethod(QCoreApplication::instance(),
                                          [answer, error] { *answer = "error: " + error; });
            });
        ASSERT_TRUE(waitFor([&] { return !answer->isEmpty(); }));
        ASSERT_EQ(*answer, "000000");
        // From here on, watch what leaves the client.
        auto sent = m_sent;
        m_glue->networkManager()->setRequestObserver(
            [sent](const QNetworkRequest &request, const QByteArray &body) {
                QString text = request.url().toString() + "\n";
                for (const QByteArray &name : request.rawHeaderList())
                    text += QString::fromUtf8(name + ": " + request.rawHeader(name)) + "\n";
                text += QString::fromUtf8(body);
                QMutexLocker lock(&sent->mutex);
                sent->texts << text;
            });
    }

    WindowServices services(const QString &pagesFolder = WindowServices::defaultPagesFolder())
    {
        WindowServices s;
        s.config = m_config.get();
        s.glue = m_glue.get();
        s.timers = &m_timers;
        s.opener = &m_opener;
        s.pagesFolder = pagesFolder;
        return s;
    }

    // The presence code the service last stored for |user| (empty when none).
    QString imState(const QString &user)
    {
        auto state = std::make_shared<QString>();
        auto done = std::make_shared<bool>(false);
        QUrlQuery form;
        m_glue->httpRequest(
            "/test/im-state?user=" + user, form,
            [state, done](const QJsonObject &result) {
                const QString value = result.value("imState").toString();
                QMetaObject::invokeMethod(QCoreApplication::instance(), [state, done, value] {
                    *state = value;
                    *done = true;
                });
            },
            [done](const QString &) {
                QMetaObject::invokeMethod(QCoreApplication::instance(), [done] { *done = true; });
            });
        EXPECT_TRUE(waitFor([&] { return *done; }));
        return *state;
    }

    // Waits until the service holds |code| for |user|.
    bool serviceHolds(const QString &user, const QString &code)
    {
        QElapsedTimer guard;
        guard.start();
        while (guard.elapsed() < 15000) {
            if (imState(user) == code)
                return true;
        }
        return false;
    }

    static QVariant script(QWebPage *page, const QString &text)
    {
        return page->mainFrame()->evaluateJavaScript(text);
    }

    TestbedEnv m_env;
    QTemporaryDir m_dir;
    QString m_dataFolder;
    std::unique_ptr<VelmarConfig> m_config;
    std::unique_ptr<JingleGlue> m_glue;
    ManualUiTimerFactory m_timers;
    RecordingOpener m_opener;
    std::shared_ptr<SentRequests> m_sent = std::make_shared<SentRequests>();
    QString m_user;
    QString m_password;
    QString m_passwordHash;
};

#endif
