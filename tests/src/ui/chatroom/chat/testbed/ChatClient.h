#ifndef TESTS_SRC_UI_CHATROOM_CHAT_TESTBED_CHATCLIENT_H
#define TESTS_SRC_UI_CHATROOM_CHAT_TESTBED_CHATCLIENT_H

// Kit headers first (through RoomClient.h): Qt's keyword macros would break them.
#include "tests/src/model/RoomClient.h"

#include "ui/chatroom/ChatPanel.h"

#include "model/VelmarConfig.h"

#include <QTextEdit>

// A client's room with a chat panel wired to it as the room window wires them.
struct ChatClient {
    ChatClient(const testing_support::TestbedInfo &info, const std::string &user,
               VelmarConfig *config)
        : client(info, user), panel(config, QString::fromStdString(user), "nick")
    {
    }
    bool enter(const QString &roomId)
    {
        if (!client.login() || !client.enter(roomId))
            return false;
        QObject::connect(&panel, &ChatPanel::sigSendChatMessage, client.room(),
                         &ChatroomImpl::slotSendChatMessage);
        QObject::connect(client.room(), &ChatroomImpl::sigNotifyChatPanelMessageReceived, &panel,
                         &ChatPanel::slotNotifyChatPanelMessageReceived);
        return true;
    }
    QString shown() const { return panel.conversationView()->document()->toRawText(); }

    RoomClient client;
    ChatPanel panel;
};

#endif
