// Kit headers first (through ChatClient.h): Qt's keyword macros would break them.
#include "tests/src/ui/chatroom/chat/testbed/ChatClient.h"

#include "ui/chatroom/ChatPanelMessageEdit.h"
#include "ui/chatroom/ScreenShot.h"

#include "tests/src/ui/chatroom/chat/ChatTestSupport.h"
#include "tests/src/ui/chatroom/shot/ShotTestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A member takes an annotated screenshot of colour blocks with the chat panel's button and
// sends it; the other member's panel shows exactly the JPEG the sender wrote, blocks and red
// stroke intact.
TEST(ScreenShotTestbedTest, AnnotatedScreenshotReachesTheOtherMember)
{
    testing_support::TestbedInfo info;
    REQUIRE_TESTBED(info);
    QTemporaryDir dataA, dataB;
    VelmarConfig configA(dataA.path() + "/"), configB(dataB.path() + "/");
    configA.loadConfig();
    configB.loadConfig();
    const QString roomId = QString("shot-%1-%2")
                               .arg(QDateTime::currentMSecsSinceEpoch())
                               .arg(QCoreApplication::applicationPid());
    ChatClient a(info, "user81", &configA), b(info, "user82", &configB);
    ASSERT_TRUE(a.enter(roomId));
    ASSERT_TRUE(b.enter(roomId));

    ScreenPicture screen(ScreenPicture::blocks(QGuiApplication::primaryScreen()->size()));
    ASSERT_TRUE(screen.showOnScreen());
    a.panel.findChild<QPushButton *>("btnScreenshot")->click();
    ScreenShot &shot = *a.panel.screenShot();
    ASSERT_TRUE(shot.isRunning());
    drag(shot.fullScreenLabel(), kBlocksPress, kBlocksRelease);
    strokeAndFinish(shot);
    ASSERT_FALSE(shot.isRunning());
    QFile file(shot.lastFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    ASSERT_EQ(imageNames(*a.panel.messageEdit()->document()).size(), 1);

    a.panel.slotSendMessage();
    QStringList received;
    ASSERT_TRUE(waitUntil([&] {
        received = imageNames(*b.panel.conversationView()->document());
        return !received.isEmpty();
    }, 30000));
    ASSERT_EQ(received.size(), 1);
    const QString prefix = QStringLiteral("data:image/jpeg;base64,");
    ASSERT_TRUE(received[0].startsWith(prefix));
    const QByteArray jpeg = QByteArray::fromBase64(received[0].mid(prefix.size()).toLatin1());
    EXPECT_EQ(jpeg, written);
    expectBlocksAndStroke(jpeg);
}

} // namespace
