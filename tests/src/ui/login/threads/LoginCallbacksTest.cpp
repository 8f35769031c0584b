// The controller tests' support first (waitFor): its kit headers must come before Qt's.
#include "src/controller/GlueTestSupport.h"

#include "model/VelmarConfig.h"
#include "ui/Login.h"

#include <QApplication>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

QApplication *application()
{
    static int argc = 1;
    static char name[] = "login_threads_tests";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return app;
}

// Stands in for the HTTP transport: each check's callbacks run on a thread of their own, as
// the transport runs them on the controller thread, while the dialog goes on.
class ThreadedService
{
public:
    struct Check {
        QString user;
        funHttpSuccessCallback success;
        funHttpErrorCallback error;
    };

    ~ThreadedService() { join(); }

    void send(const QString &, const QUrlQuery &form, funHttpSuccessCallback success,
              funHttpErrorCallback error)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_checks.push_back({form.queryItemValue("username"), std::move(success), std::move(error)});
    }

    int count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(m_checks.size());
    }

    // Answers check n on a new thread (an error when retCode is empty).
    void answer(int n, const QString &retCode, const QString &version = {})
    {
        Check check;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            check = m_checks.at(size_t(n));
        }
        m_threads.emplace_back([check, retCode, version] {
            if (retCode.isEmpty()) {
                check.error("Connection refused");
                return;
            }
            QJsonObject result{{"retCode", retCode}, {"userid", "10001"}, {"nickname", "爱丽丝"}};
            if (!version.isEmpty())
                result.insert("version", version);
            check.success(result);
        });
    }

    void join()
    {
        for (std::thread &t : m_threads)
            t.join();
        m_threads.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<Check> m_checks; // guarded by m_mutex
    std::vector<std::thread> m_threads;
};

class LoginCallbacksTest : public testing::Test
{
protected:
    void SetUp() override
    {
        application();
        m_config.reset(new VelmarConfig(m_dir.path() + "/"));
        m_config->loadConfig();
    }

    std::unique_ptr<Login> open()
    {
        LoginContext c = LoginContext::make(m_config.get(), nullptr, nullptr, m_dir.path() + "/",
                                            m_dir.path());
        c.sendRequest = [this](const QString &path, const QUrlQuery &form,
                               funHttpSuccessCallback success, funHttpErrorCallback error) {
            m_service.send(path, form, std::move(success), std::move(error));
        };
        return std::make_unique<Login>(c);
    }

    static void login(Login *dialog, const QString &user)
    {
        dialog->findChild<QLineEdit *>("edtusername")->setText(user);
        dialog->findChild<QLineEdit *>("edtpassword")->setText("secret");
        dialog->slotLogin();
    }
    static QString info(Login *dialog) { return dialog->findChild<QLabel *>("labInfo")->text(); }

    QTemporaryDir m_dir;
    std::unique_ptr<VelmarConfig> m_config;
    ThreadedService m_service;
};

TEST_F(LoginCallbacksTest, AnswersFromOtherThreadsReachTheDialogAsCopies)
{
    auto dialog = open();
    ASSERT_EQ(m_service.count(), 1);
    m_service.answer(0, "000000", m_config->getVersion());
    ASSERT_TRUE(waitFor([&] { return dialog->findChild<QPushButton *>("btnLogin")->isEnabled(); }));
    EXPECT_EQ(dialog->phase(), Login::VersionCheck);
    login(dialog.get(), "alice");
    ASSERT_EQ(m_service.count(), 2);
    m_service.answer(1, "000000");
    ASSERT_TRUE(waitFor([&] { return dialog->phase() == Login::LoggedIn; }));
    EXPECT_EQ(dialog->userId(), "10001");
    EXPECT_EQ(dialog->nickname(), "爱丽丝");
}

// Answers to old checks arrive at once from many threads, beside the current one's: only the
// current one decides.
TEST_F(LoginCallbacksTest, ManyLateAnswersAtOnceDecideNothing)
{
    auto dialog = open();
    m_service.answer(0, "");
    ASSERT_TRUE(waitFor([&] { return dialog->phase() == Login::Idle; }));
    for (int i = 0; i < 8; ++i) {
        login(dialog.get(), "alice");
        dialog->slotWaitTimeout(); // each check times out; the next one replaces it
    }
    login(dialog.get(), "alice");
    const int current = m_service.count() - 1;
    for (int i = 1; i < current; ++i)
        m_service.answer(i, i % 2 ? "000000" : "");
    m_service.answer(current, "030005");
    ASSERT_TRUE(waitFor([&] { return info(dialog.get()) == "用户名或者密码错误"; }));
    m_service.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->phase(), Login::Idle);
    EXPECT_NE(dialog->result(), QDialog::Accepted);
}

// The dialog goes while answers are still on their way: they are dropped, nothing touches it.
TEST_F(LoginCallbacksTest, AnswersAfterTheDialogWentAreDropped)
{
    auto dialog = open();
    for (int i = 0; i < 4; ++i) {
        dialog->slotWaitTimeout();
        login(dialog.get(), "alice");
    }
    ASSERT_EQ(m_service.count(), 5);
    for (int i = 0; i < m_service.count(); ++i)
        m_service.answer(i, i % 2 ? "000000" : "");
    dialog.reset();
    m_service.join();
    QCoreApplication::processEvents();
    SUCCEED();
}

} // namespace
