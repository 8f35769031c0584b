#ifndef TESTS_SRC_UI_LOGIN_LOGINTESTSUPPORT_H
#define TESTS_SRC_UI_LOGIN_LOGINTESTSUPPORT_H

// The controller tests' support first: its kit headers must come before Qt's.
#include "src/controller/GlueTestSupport.h"
#include "src/controller/TestbedEnv.h"
#include "src/ui/WidgetTestSupport.h"
#include "src/ui/login/SwitchRelay.h"

#include "controller/JingleGlue.h"
#include "controller/velmarQNetworkAccessManager.h"
#include "model/VelmarConfig.h"
#include "ui/Login.h"
#include "ui/MsgBox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <vector>

// The dialog's wait timer as the tests drive it: it runs (isActive, interval) but never fires
// by itself; fireWaitTimer() fires it. So a slow machine never times a check out.
class ManualTimer : public QTimer
{
public:
    using QTimer::QTimer;

protected:
    void timerEvent(QTimerEvent *) override {}
};

// Answers the message boxes that come up (modal, in their own event loop): records their
// title, text and whether the cancel button showed, and presses confirm or cancel.
class MsgBoxAnswerer
{
public:
    struct Seen {
        QString title;
        QString text;
        bool cancelShown;
    };

    MsgBoxAnswerer()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start();
    }

    // The answers to give, in order; once used up, confirm.
    void answer(std::vector<bool> confirms) { m_answers = std::move(confirms); }
    const std::vector<Seen> &seen() const { return m_seen; }

private:
    void poll()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<MsgBox *>(w);
            if (!box || !box->isVisible())
                continue;
            auto *cancel = box->findChild<QPushButton *>("pushButtonTwo");
            m_seen.push_back({box->findChild<QLabel *>("labelOne")->text().trimmed(),
                              box->findChild<QLabel *>("labelText")->text(),
                              cancel && !cancel->isHidden()});
            const bool confirm = m_next < m_answers.size() ? m_answers[m_next] : true;
            ++m_next;
            if (confirm)
                box->okOperate();
            else
                box->cancelOperate();
        }
    }

    QTimer m_timer;
    std::vector<bool> m_answers;
    size_t m_next = 0;
    std::vector<Seen> m_seen;
};

// A data folder with a settings file that points the client at the testbed through a relay,
// the controller and a network manager: what a login dialog is made with.
class LoginFixture : public WidgetTest
{
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        REQUIRE_TESTBED(m_env);
        ASSERT_TRUE(m_dir.isValid());
        m_data = m_dir.path() + "/data/";
        m_program = m_dir.path() + "/opt/bin";
        ASSERT_TRUE(QDir().mkpath(m_data + "Config"));
        ASSERT_TRUE(QDir().mkpath(m_program));
        m_relay.reset(new SwitchRelay(m_env.value("TESTBED_ADDRESS")));
        m_relay->forwardTo(port("TESTBED_HTTPS_PORT"));
    }

    void TearDown() override
    {
        m_login.reset();
        MsgBox::destroyInstance();
        if (m_glue)
            m_glue->shutdown();
        m_glue.reset();
        m_network.reset();
        m_config.reset();
    }

    quint16 port(const char *key) const { return quint16(m_env.value(key).toUInt()); }

    // Writes the settings (the testbed's, through the relay) with the given client version and
    // update key, and builds the controller over them.
    void configure(const QString &version, bool withUpdateKey = true)
    {
        {
            QSettings s(m_data + "Config/velconfig.ini", QSettings::IniFormat);
            s.setValue("Server/Ip_https", "127.0.0.1");
            s.setValue("Server/Port_https", m_relay->port());
            s.setValue("Server/Ip_http", m_env.value("TESTBED_ADDRESS"));
            s.setValue("Server/Port_http", m_env.value("TESTBED_HTTP_PORT"));
            s.setValue("Server/Version", version);
            s.setValue("Server/Ca_file", m_env.value("TESTBED_CA"));
            if (withUpdateKey)
                s.setValue("Server/Update_key", m_env.value("TESTBED_UPDATE_PUBKEY"));
            else
                s.remove("Server/Update_key");
        }
        m_config.reset(new VelmarConfig(m_data));
        m_config->loadConfig();
        m_glue.reset(new JingleGlue(m_config.get(), m_data, m_config->caFile()));
        m_network.reset(new velmarQNetworkAccessManager);
    }

    LoginContext context()
    {
        LoginContext c = LoginContext::make(m_config.get(), m_glue.get(), m_network.get(), m_data,
                                            m_program);
        c.makeTimer = [this](QObject *parent) {
            auto *timer = new ManualTimer(parent);
            m_timers.push_back(timer);
            return timer;
        };
        c.openUrl = [this](const QUrl &url) {
            m_opened.push_back(url);
            return true;
        };
        c.startProgram = [this](const QString &program, const QStringList &arguments,
                                const QString &folder) {
            m_started.push_back(QStringList(QStringList{program} + arguments).join(' ') + " in " + folder);
            return true;
        };
        return c;
    }

    // A dialog whose version check has been answered (or has failed).
    Login *openLogin(const LoginContext &c)
    {
        m_login.reset(new Login(c));
        m_login->show();
        return m_login.get();
    }
    Login *openLogin() { return openLogin(context()); }

    bool versionCheckDone()
    {
        return waitFor([this] { return button("btnLogin")->isEnabled() || !m_login->isVisible(); });
    }

    QPushButton *button(const char *name) { return m_login->findChild<QPushButton *>(name); }
    QLineEdit *edit(const char *name) { return m_login->findChild<QLineEdit *>(name); }
    QString info() { return m_login->findChild<QLabel *>("labInfo")->text(); }

    // Text arrives as an input method's commit, as a Chinese input method sends it.
    static void commit(QLineEdit *edit, const QString &text)
    {
        edit->clear();
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(edit, &event);
    }
    static void pressEnter(QWidget *w)
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r");
        QApplication::sendEvent(w, &release);
    }
    void typeLogin(const QString &user, const QString &password)
    {
        commit(edit("edtusername"), user);
        commit(edit("edtpassword"), password);
        pressEnter(edit("edtpassword"));
    }

    // The wait timer of the dialog, fired at once.
    void fireWaitTimer()
    {
        ASSERT_FALSE(m_timers.empty());
        QTimer *timer = m_timers.back();
        ASSERT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), 5000);
        QMetaObject::invokeMethod(timer, "timeout");
    }

    // A test-only request to the web service (straight, not through the relay).
    QJsonObject service(const QString &pathAndQuery)
    {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(m_env.value("TESTBED_HTTPS_BASE") + "/test/" + pathAndQuery));
        QSslConfiguration ssl = request.sslConfiguration();
        ssl.setCaCertificates(QSslCertificate::fromPath(m_env.value("TESTBED_CA")));
        request.setSslConfiguration(ssl);
        QNetworkReply *reply = network.get(request);
        waitFor([reply] { return reply->isFinished(); });
        const QJsonObject result =
            QJsonDocument::fromJson(reply->readAll()).object().value("result").toObject();
        delete reply;
        return result;
    }

    QByteArray testbedFile(const QString &name) const
    {
        QFile f(m_env.value("TESTBED_DIR") + "/web/files/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    TestbedEnv m_env;
    QTemporaryDir m_dir;
    QString m_data;
    QString m_program;
    std::unique_ptr<SwitchRelay> m_relay;
    std::unique_ptr<VelmarConfig> m_config;
    std::unique_ptr<JingleGlue> m_glue;
    std::unique_ptr<velmarQNetworkAccessManager> m_network;
    std::unique_ptr<Login> m_login;
    std::vector<QTimer *> m_timers;
    std::vector<QUrl> m_opened;
    std::vector<QString> m_started;
};

#endif
