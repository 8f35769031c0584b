/*
 * Drives the login dialog through a transport that keeps its requests by index until the test
 * answers them, and checks which answers the dialog acts on. Opening the dialog sends request 0
 * and a login adds the next one, so the indexes follow the order of the calls. Answers reach the
 * dialog through the event loop, so the tests wait for a state or process events before they
 * check.
 */
#include "tests/src/ui/ThreadedCallbacksTest.h"

#include "ui/Login.h"

#include <QApplication>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The check's answer: an error when retCode is empty.
ThreadedTransport::Answer checked(const QString &retCode, const QString &version = {})
{
    // Both strings are captured by value, since the answer may run after checked() has returned.
    return [retCode, version](const ThreadedTransport::Request &check) {
        if (retCode.isEmpty()) {
            check.error("Connection refused");
            return;
        }
        QJsonObject result{{"retCode", retCode}, {"userid", "10001"}, {"nickname", "爱丽丝"}};
        if (!version.isEmpty())
            result.insert("version", version);
        check.success(result);
    };
}

class LoginCallbacksTest : public ThreadedCallbacksTest<QApplication>
{
protected:
    std::unique_ptr<Login> open()
    {
        LoginContext c = LoginContext::make(m_config.get(), nullptr, nullptr, m_dir.path() + "/",
                                            m_dir.path());
        c.sendRequest = m_transport.sender();
        return std::make_unique<Login>(c);
    }

    static void login(Login *dialog, const QString &user)
    {
        dialog->findChild<QLineEdit *>("edtusername")->setText(user);
        dialog->findChild<QLineEdit *>("edtpassword")->setText("secret");
        dialog->slotLogin();
    }
    static QString info(Login *dialog) { return dialog->findChild<QLabel *>("labInfo")->text(); }
};

TEST_F(LoginCallbacksTest, AnswersFromOtherThreadsReachTheDialogAsCopies)
{
    auto dialog = open();
    ASSERT_EQ(m_transport.count(), 1);
    // Answering with the client's own version means there is no update to offer, so the dialog
    // goes on to enable its login button.
    m_transport.answer(0, checked("000000", m_config->getVersion()));
    ASSERT_TRUE(waitFor([&] { return dialog->findChild<QPushButton *>("btnLogin")->isEnabled(); }));
    EXPECT_EQ(dialog->phase(), Login::VersionCheck);
    login(dialog.get(), "alice");
    ASSERT_EQ(m_transport.count(), 2);
    m_transport.answer(1, checked("000000"));
    ASSERT_TRUE(waitFor([&] { return dialog->phase() == Login::LoggedIn; }));
    EXPECT_EQ(dialog->userId(), "10001");
    EXPECT_EQ(dialog->nickname(), "爱丽丝");
}

// Answers to old checks arrive at once from many threads, beside the current one's: only the
// current one decides.
TEST_F(LoginCallbacksTest, ManyLateAnswersAtOnceDecideNothing)
{
    auto dialog = open();
    m_transport.answer(0, checked(""));
    ASSERT_TRUE(waitFor([&] { return dialog->phase() == Login::Idle; }));
    for (int i = 0; i < 8; ++i) {
        login(dialog.get(), "alice");
        dialog->slotWaitTimeout(); // each check times out; the next one replaces it
    }
    login(dialog.get(), "alice");
    // Request 0 was the opening check and the loop sent 1 to 8, so the login above is request 9
    // and the old ones are 1 to 8.
    const int current = m_transport.count() - 1;
    // Odd requests get a success and even ones an error, so a late answer that got through would
    // show as a login or as another message.
    for (int i = 1; i < current; ++i)
        m_transport.answer(i, checked(i % 2 ? "000000" : ""));
    m_transport.answer(current, checked("030005"));
    ASSERT_TRUE(waitFor([&] { return info(dialog.get()) == "用户名或者密码错误"; }));
    // The message can appear while old answers are still on their way. Joining and then processing
    // events delivers them before the phase is checked.
    m_transport.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->phase(), Login::Idle);
    EXPECT_NE(dialog->result(), QDialog::Accepted);
}

// The dialog goes while answers are still on their way: they are dropped, nothing touches it.
TEST_F(LoginCallbacksTest, AnswersAfterTheDialogWentAreDropped)
{
    auto dialog = open();
    for (int i = 0; i < 4; ++i) {
        // The timeout comes before the login here, so the check sent by the last login is still
        // open when the dialog goes.
        dialog->slotWaitTimeout();
        login(dialog.get(), "alice");
    }
    ASSERT_EQ(m_transport.count(), 5);
    for (int i = 0; i < m_transport.count(); ++i)
        m_transport.answer(i, checked(i % 2 ? "000000" : ""));
    // The dialog is destroyed before join(), so answers can land during or after its destruction.
    // Reaching the end without a crash is the result.
    dialog.reset();
    m_transport.join();
    QCoreApplication::processEvents();
    SUCCEED();
}

} // namespace
