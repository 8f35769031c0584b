// Kit headers first (through RoomClient.h): Qt's keyword macros would break them.
#include "tests/src/model/RoomClient.h"

#include "ui/chatroom/ChatHtmlSanitizer.h"
#include "ui/chatroom/ChatPanel.h"
#include "ui/chatroom/ChatPanelMessageEdit.h"

#include "model/VelmarConfig.h"

#include "tests/src/ui/chatroom/chat/ChatTestSupport.h"
#include "tests/src/ui/chatroom/chat/testbed/ChatClient.h"

#include <QApplication>
#include <QDateTime>
#include <QTableWidget>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

// What one member types, emoticon and screenshot included, reaches the other's panel as it
// was typed; a message at the size bound still passes the server, and the sender stays
// connected; one above it is refused before it leaves.
TEST(ChatTestbedTest, MessagesUpToTheBoundReachTheOtherPanel)
{
    testing_support::TestbedInfo info;
    REQUIRE_TESTBED(info);
    QTemporaryDir data;
    VelmarConfig config(data.path() + "/");
    config.loadConfig();
    const QString roomId = QString("chat-%1-%2")
                               .arg(QDateTime::currentMSecsSinceEpoch())
                               .arg(QCoreApplication::applicationPid());
    ChatClient a(info, "user57", &config), b(info, "user58", &config);
    ASSERT_TRUE(a.enter(roomId));
    ASSERT_TRUE(b.enter(roomId));

    const QString text = QStringLiteral("你好，世界 😀 𠀋");
    const QString shot = pngDataUrl(30, 20);
    ChatPanelMessageEdit *edit = a.panel.messageEdit();
    edit->insertPlainText(text);
    emit a.panel.findChild<QTableWidget *>("tblEmoticon")->cellDoubleClicked(0, 3);
    a.panel.slotAddScreenshotToTextEdit("<img src='" + shot + "'/>");
    a.panel.slotSendMessage();
    ASSERT_TRUE(waitFor([&] { return b.shown().contains(text); })) << b.shown().toStdString();
    EXPECT_EQ(imageNames(*b.panel.conversationView()->document()),
              (QStringList{":/Resources/emoticon/3.gif", shot}));

    // Images that bring the message's Base64 just under the bound.
    QString big;
    for (int side = 256; side > 0; --side) {
        big = "<img src='" + pngDataUrl(side, side, true) + "'/>";
        edit->clear();
        edit->insertPlainText("big");
        edit->insertChatHtml(big);
        const int base64 = (edit->toHtml().toUtf8().size() + 2) / 3 * 4;
        if (imageNames(*edit->document()).size() == 1
            && base64 < ChatHtmlSanitizer::MaxMessageBase64 - 1024)
            break;
    }
    QStringList sent;
    QObject::connect(&a.panel, &ChatPanel::sigSendChatMessage,
                     [&](const QString &html) { sent << html; });
    a.panel.slotSendMessage();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_GT((sent[0].toUtf8().size() + 2) / 3 * 4, ChatHtmlSanitizer::MaxMessageBase64 - 4096);
    ASSERT_TRUE(waitFor([&] { return b.shown().contains("big"); }, 30000));
    EXPECT_EQ(imageNames(*b.panel.conversationView()->document()).size(), 3);
    edit->insertPlainText("after");
    a.panel.slotSendMessage();
    ASSERT_TRUE(waitFor([&] { return b.shown().contains("after"); }));

    // Twice the images (one insertion keeps only what one message may carry): refused here,
    // nothing leaves.
    edit->insertPlainText("too big");
    edit->insertChatHtml(big);
    edit->insertChatHtml(big);
    a.panel.slotSendMessage();
    EXPECT_EQ(sent.size(), 2);
    EXPECT_TRUE(edit->toPlainText().contains("too big"));
    EXPECT_TRUE(a.shown().contains(QStringLiteral("消息过大")));
}

} // namespace
