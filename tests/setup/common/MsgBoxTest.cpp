/*
 * Checks the setup message box by calling it directly and sending it synthetic mouse events inside
 * a real QApplication. The box is a single shared instance, and the log path and file opener it
 * works with are process-wide too. Each test therefore fetches the instance and sets what it
 * needs, and the fixture resets all three afterwards so that no test sees another's state.
 */
#include "setup/common/InstallLog.h"
#include "setup/common/MsgBox.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class SetupMsgBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // QApplication keeps references to argc and argv, so they must live as long as it does.
        // The static pointer is initialised by the first SetUp; later tests reuse that
        // application.
        static int argc = 1;
        static char name[] = "setup_common_tests";
        static char *argv[] = {name, nullptr};
        static QApplication *app = new QApplication(argc, argv);
        (void)app;
    }
    void TearDown() override
    {
        // The opener may capture a test's locals by reference, so it must not outlive the test
        // that set it.
        MsgBox::destroyInstance();
        InstallLog::setOpenLogPath(QString());
        MsgBox::setFileOpener(nullptr);
    }
    static QLabel *link(MsgBox *box) { return box->findChild<QLabel *>("labelLink"); }
};

TEST_F(SetupMsgBoxTest, TheLogLinkAppearsOnceTheSetupToolsNameTheLog)
{
    MsgBox *box = MsgBox::instance();
    box->setInfo("title", "text", MsgBox::Error, true, 0);
    ASSERT_NE(link(box), nullptr);
    EXPECT_TRUE(link(box)->isHidden()) << "the client's box has no log link";

    InstallLog::setOpenLogPath("/state/velmar/install.log");
    box->setInfo("卸载异常", "未找到客户端程序", MsgBox::Error, true, 0);
    EXPECT_FALSE(link(box)->isHidden());
    // A box 200 high puts the link at y 174; being 50 high, it reaches 24 past the bottom edge.
    EXPECT_EQ(link(box)->geometry(), QRect(28, box->height() - 26, box->width(), 50));
    EXPECT_TRUE(link(box)->text().contains(QStringLiteral(" 查看日志")));

    QStringList opened;
    MsgBox::setFileOpener([&](const QString &path) {
        opened << path;
        return true;
    });
    // The link's own text plays no part.
    QMetaObject::invokeMethod(link(box), "linkActivated", Q_ARG(QString, QString()));
    if (::geteuid() == 0) {
        // No viewer runs with root's rights: the link shows where the log is.
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_EQ(link(box)->text(), "/state/velmar/install.log");
    } else {
        EXPECT_EQ(opened, QStringList({"/state/velmar/install.log"}));
    }
}

TEST_F(SetupMsgBoxTest, ReparentingMovesTheOneBox)
{
    QWidget first;
    QWidget second;
    MsgBox *box = MsgBox::instance(&first);
    EXPECT_EQ(MsgBox::instance(&second), box);
    EXPECT_EQ(box->parentWidget(), &first);
    EXPECT_EQ(MsgBox::instance(&second, true), box);
    EXPECT_EQ(box->parentWidget(), &second);
    // QWidget::setParent() without flags resets the window flags, so moving the box to a new
    // parent could lose its frameless look.
    EXPECT_TRUE(box->windowFlags() & Qt::FramelessWindowHint);
}

// The box follows a left-button drag from the point pressed; a move after the release or
// a drag with another button leaves it where it is.
TEST_F(SetupMsgBoxTest, ALeftDragMovesTheBoxAndNothingElseDoes)
{
    MsgBox *box = MsgBox::instance();
    box->move(100, 100);
    // |held|: the buttons down while the event comes (a move without one is a hover).
    auto send = [&](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held,
                    QPoint global) {
        QMouseEvent event(type, box->mapFromGlobal(global), global, button, held,
                          Qt::NoModifier);
        QApplication::sendEvent(box, &event);
    };
    const QPoint start = box->pos() + QPoint(10, 10);
    send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, start);
    send(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, start + QPoint(30, 20));
    // Pressed at (110, 110), 10 in from the corner; the pointer goes to (140, 130), so the corner
    // lands on (130, 120).
    EXPECT_EQ(QPoint(130, 120), box->pos());
    send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, start + QPoint(30, 20));
    send(QEvent::MouseMove, Qt::NoButton, Qt::RightButton, start + QPoint(80, 80));
    EXPECT_EQ(QPoint(130, 120), box->pos());
    send(QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, box->pos());
    send(QEvent::MouseMove, Qt::NoButton, Qt::RightButton, box->pos() + QPoint(50, 50));
    EXPECT_EQ(QPoint(130, 120), box->pos());
}

} // namespace
