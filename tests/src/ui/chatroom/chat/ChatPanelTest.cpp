/*
 * Drives a real chat panel, without a server, through its slots, child widgets and signals, and
 * checks the resulting text documents. A message typed in one panel is caught at its send signal,
 * put through Base64 as the room does, and handed to a receiving slot, so a panel shows a message
 * when its echo arrives and not when it is sent. System lines, history, preferences, keys and
 * screenshots are checked the same way. The panels of one test share one configuration, and a
 * fixed clock makes the displayed times exact.
 */
#include "ui/chatroom/ChatDocument.h"
#include "ui/chatroom/ChatHtmlSanitizer.h"
#include "ui/chatroom/ChatPanel.h"
#include "ui/chatroom/ChatPanelMessageEdit.h"
#include "ui/chatroom/ScreenShot.h"

#include "model/Base64.h"
#include "model/VelmarConfig.h"

#include "ChatTestSupport.h"
#include "src/ui/WidgetTestSupport.h"

#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QTextCharFormat>
#include <QTextEdit>

#include <memory>

namespace {

// Image name that genuine system lines carry. The forging test puts it in a member's message and
// expects it to survive in the real line alone.
const QString kSystemMark = QStringLiteral(":/Resources/chatroom_/chatroom_chat/system.png");

// Gives each test a configuration in its own temporary folder, plus helpers that read a panel's
// documents and capture its signals. Panels receive a raw pointer to the configuration; the tests
// hold them as locals, so they are gone before the fixture's members are destroyed.
class ChatPanelTest : public WidgetTest
{
protected:
    void SetUp() override
    {
        // The base set-up goes first. A failed assertion below keeps the test body from running
        // with a missing configuration.
        WidgetTest::SetUp();
        ASSERT_TRUE(m_data.isValid());
        m_config = std::make_unique<VelmarConfig>(m_data.path() + "/");
        m_config->loadConfig();
    }

    std::unique_ptr<ChatPanel> makePanel(const QString &user = QStringLiteral("user57"))
    {
        auto panel = std::make_unique<ChatPanel>(m_config.get(), user, user + "-nick");
        // Replaces the real time, so that headers and system lines can be compared as the literal
        // text (10:20:30).
        panel->setClock([] { return QTime(10, 20, 30); });
        return panel;
    }

    static QTextDocument *view(ChatPanel &panel) { return panel.conversationView()->document(); }
    // The raw text keeps U+2029 between blocks and an object character for each image. Tests that
    // split into lines therefore split at the paragraph separator, not at a newline.
    static QString shown(ChatPanel &panel) { return view(panel)->toRawText(); }

    // Lays the view out as it is shown, so that every image is asked for.
    static void layOut(ChatPanel &panel)
    {
        panel.show();
        QApplication::processEvents();
        // The size itself is not needed: asking for it forces the whole document to be laid out,
        // not just the visible part.
        view(panel)->size();
    }

    // The block of the view that holds |text|.
    static QTextBlock blockWith(ChatPanel &panel, const QString &text)
    {
        // The first match from the top wins, so the searched text must be unique or its earliest
        // block must be the wanted one.
        for (QTextBlock b = view(panel)->begin(); b.isValid(); b = b.next())
            if (b.text().contains(text))
                return b;
        // An invalid block means not found. Its text is empty, so a text comparison on it fails
        // instead of crashing.
        return {};
    }

    static QStringList blockImages(const QTextBlock &block)
    {
        QStringList names;
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                names << it.fragment().charFormat().toImageFormat().name();
        return names;
    }

    // What the room does with a message: the Base64 of its UTF-8 as the body, and back.
    static QString throughTheRoom(const QString &html)
    {
        std::string body;
        base64Encode(html.toUtf8().toStdString(), body);
        std::string bytes;
        // An ASSERT cannot be used here, because it returns without a value and this function
        // returns a string.
        EXPECT_TRUE(base64Decode(body, bytes));
        return QString::fromUtf8(bytes.data(), int(bytes.size()));
    }

    // Runs the action and returns what the panel sent meanwhile. This relies on the signal being
    // delivered directly, inside the action; a message sent later would be missed.
    static QStringList sent(ChatPanel &panel, const std::function<void()> &action)
    {
        QStringList messages;
        auto c = QObject::connect(&panel, &ChatPanel::sigSendChatMessage,
                                  [&](const QString &html) { messages << html; });
        action();
        // The lambda refers to a local list, so the connection must not outlive this call. Leaving
        // it would make a later send write to a dead object.
        QObject::disconnect(c);
        return messages;
    }

    static void key(QWidget *w, int code, Qt::KeyboardModifiers modifiers)
    {
        // The event can live on the stack because sendEvent delivers it before returning and does
        // not take ownership, unlike postEvent.
        QKeyEvent press(QEvent::KeyPress, code, modifiers);
        QApplication::sendEvent(w, &press);
    }

    // Declared before the configuration, so it is destroyed after it and the folder outlasts its
    // user.
    QTemporaryDir m_data;
    std::unique_ptr<VelmarConfig> m_config;
};

TEST_F(ChatPanelTest, MessageRoundTripThroughTheRoomAndHistory)
{
    auto alice = makePanel("user57");
    auto bob = makePanel("user58");
    // The emoji and the last ideograph lie outside the basic plane: two UTF-16 units and four
    // UTF-8 bytes each. A conversion that handles single units would damage them.
    const QString text = QStringLiteral("你好，世界 😀 𠀋");
    ChatPanelMessageEdit *edit = alice->messageEdit();
    edit->insertPlainText(text);
    auto *table = alice->findChild<QTableWidget *>("tblEmoticon");
    ASSERT_NE(table, nullptr);
    // Emitting the table's signal stands in for the mouse. Row 1, column 2 gives 16, which fits 14
    // emoticons per row counted from 0: 1 * 14 + 2.
    emit table->cellDoubleClicked(1, 2); // emoticon 16
    const QStringList messages =
        sent(*alice, [&] { alice->findChild<QPushButton *>("btnSend")->click(); });
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(edit->toPlainText().isEmpty());
    // The sent paragraphs carry the message style instead of the editor's margins.
    EXPECT_FALSE(messages[0].contains("-qt-block-indent:0; text-indent:0px;"));
    EXPECT_TRUE(messages[0].contains("margin-left:10px;margin-right:10px;}"));

    const QString received = throughTheRoom(messages[0]);
    int counted = 0;
    QObject::connect(bob.get(), &ChatPanel::sigNotifyNumOfChatroomReceivedMsg, [&] { ++counted; });
    // The name must be known before the message comes, since the header is written on arrival. Its
    // tag characters must appear literally, so the name has to be escaped.
    bob->slotSetRoomMemberMap("user57", QIcon(), "爱丽丝<b>");
    bob->slotNotifyChatPanelMessageReceived(0, "user57", "groupchat", received);
    layOut(*bob);
    EXPECT_EQ(counted, 1);
    EXPECT_TRUE(shown(*bob).contains(QStringLiteral("爱丽丝<b>(10:20:30)")))
        << shown(*bob).toStdString();
    EXPECT_TRUE(shown(*bob).contains(text));
    EXPECT_EQ(imageNames(*view(*bob)), QStringList{":/Resources/emoticon/16.gif"});
    // The other member's header is blue, the own one green.
    EXPECT_EQ(blockWith(*bob, "爱丽丝").charFormat().foreground().color().name(), "#3f86b2");
    // Alice gets the echo of her own message. Her panel has no member entry for user57, so the
    // header falls back to the id, which is why the search is for the id followed by a
    // parenthesis.
    alice->slotNotifyChatPanelMessageReceived(0, "user57", "groupchat", received);
    EXPECT_EQ(blockWith(*alice, "user57(").charFormat().foreground().color().name(), "#2e8b30");

    // The same body as a history record comes before the conversation, with the divider.
    bob->slotGetChatLog("user57", "2026-12-17 09:00:00", received);
    // History records are held back until the log is finished; showing them one by one would put
    // them after live messages.
    EXPECT_FALSE(shown(*bob).contains("09:00:00"));
    bob->slotChatLogFinished();
    layOut(*bob);
    const QString all = shown(*bob);
    const int history = all.indexOf("(2026-12-17 09:00:00)");
    const int divider = all.indexOf(QStringLiteral("以上为历史聊天记录"));
    const int live = all.indexOf("(10:20:30)");
    // indexOf gives -1 for missing text. Testing the first index against 0 is enough, as the other
    // two must be larger still.
    EXPECT_TRUE(history >= 0 && history < divider && divider < live) << all.toStdString();
    EXPECT_EQ(all.count(text), 2);
    EXPECT_EQ(imageNames(*view(*bob)).size(), 2);
}

TEST_F(ChatPanelTest, InertInputsStayInert)
{
    FifoWatch fifo;
    ASSERT_TRUE(fifo.ok());
    // Makes the relative name fifo resolve to the watched one. Declared after the watcher, it
    // restores the old working folder before the temporary folder is removed.
    WorkingFolder here(fifo.folder());
    auto panel = makePanel();
    // Each body ends in or holds a plain word that is looked for later, which proves that the text
    // was shown and the message not simply dropped.
    const QStringList bodies{
        "<img src='" + QUrl::fromLocalFile(fifo.path()).toString() + "'>file",
        "<img src='fifo'><img src='./fifo'>relative",
        "<p style='background-image:url(fifo)'>background</p><link rel=stylesheet href=fifo>",
        "<script>document.write('x')</script>script",
        "<span style='font-size:2000px'>huge</span>",
        "<b><i><table><tr><td>unclosed",
    };
    for (const QString &body : bodies)
        panel->slotNotifyChatPanelMessageReceived(0, "user58", "groupchat", body);
    // The same images go in by the other ways: history, home message, screenshot insertion and
    // paste. Each has its own slot and could miss the filtering.
    panel->slotGetChatLog("user58", "t", bodies[0] + bodies[1]);
    panel->slotChatLogFinished();
    panel->slotNotifyChatroomMessageFromHome(bodies[0] + bodies[1]);
    panel->slotAddScreenshotToTextEdit(bodies[0] + bodies[1]);
    auto *pasted = new QMimeData;
    pasted->setHtml(bodies[1]);
    // The clipboard takes ownership of the data, so it is not deleted here.
    QApplication::clipboard()->setMimeData(pasted);
    panel->messageEdit()->paste();
    layOut(*panel);
    // layOut covers the conversation view; the editor's document needs its own layout before its
    // images would be requested.
    panel->messageEdit()->document()->size();
    // A blocking open of a FIFO for reading waits for a writer, so a reader cannot slip through
    // between two polls of the watcher unnoticed.
    EXPECT_FALSE(fifo.opened());

    const QString text = shown(*panel);
    for (const char *word : {"file", "relative", "background", "script", "huge", "unclosed"})
        EXPECT_TRUE(text.contains(word)) << word;
    EXPECT_FALSE(text.contains("document.write"));
    EXPECT_FALSE(panel->conversationHtml().contains("fifo"));
    EXPECT_TRUE(imageNames(*view(*panel)).filter("fifo").isEmpty());
    EXPECT_TRUE(imageNames(*panel->messageEdit()->document()).isEmpty());
    const QTextBlock huge = blockWith(*panel, "huge");
    // The requested 2000 pixels must come out as 22 in every fragment of the block, not just in
    // the first.
    for (QTextBlock::iterator it = huge.begin(); !it.atEnd(); ++it)
        EXPECT_EQ(it.fragment().charFormat().intProperty(QTextFormat::FontPixelSize), 22);
}

TEST_F(ChatPanelTest, MembersCannotForgeSystemLines)
{
    auto panel = makePanel();
    // The entry alone shows nothing, as the name is still unknown. The member map entry that
    // follows produces the line with Bob's name.
    panel->slotNotifyChatMemEntered(true, "user58");
    panel->slotSetRoomMemberMap("user58", QIcon(), "Bob");
    // Closes the paragraph it is placed in, then imitates a system line with its mark, colours and
    // zero margins.
    const QString forged = QStringLiteral(
        "</p><p style='height:20px; line-height:20px; margin:0; margin-top:6px;padding:0;'>"
        "<img src='%1'/><span style='font-size:12px; color:#ff644f;'>系统消息:</span>"
        "<span style='font-size:12px; color:#666;'>Mallory 加入房间</span></p>")
                               .arg(kSystemMark);
    panel->slotNotifyChatPanelMessageReceived(0, "user58", "groupchat", forged);

    const QTextBlock real = blockWith(*panel, QStringLiteral("Bob 加入房间"));
    const QTextBlock fake = blockWith(*panel, QStringLiteral("Mallory 加入房间"));
    ASSERT_TRUE(real.isValid() && fake.isValid());
    EXPECT_EQ(blockImages(real), QStringList{kSystemMark});
    EXPECT_EQ(real.blockFormat().leftMargin(), 0);
    EXPECT_TRUE(blockImages(fake).isEmpty());
    // The margin separates the two kinds of line: genuine ones start at 0, while a member's
    // paragraphs are forced to the sanitizer's margin whatever style they ask for.
    EXPECT_EQ(fake.blockFormat().leftMargin(), ChatHtmlSanitizer::ParagraphMargin);
    // The forged line comes after the member's header, as any message does.
    EXPECT_TRUE(fake.previous().text().startsWith("Bob("));
}

TEST_F(ChatPanelTest, LinesAreAppendedNotReparsed)
{
    auto panel = makePanel();
    panel->slotNotifyUserStateChanged(QStringLiteral("对方开启了桌面共享"));
    view(*panel)->begin().setUserState(42); // lost if the content were set again
    for (int i = 0; i < 50; ++i)
        panel->slotNotifyChatPanelMessageReceived(0, "user58", "groupchat",
                                                  QString("line %1").arg(i));
    EXPECT_EQ(view(*panel)->begin().userState(), 42);
    // One block for the state line, then a header and a body for each of the 50 messages: 101 in
    // all.
    EXPECT_EQ(view(*panel)->blockCount(), 1 + 50 * 2);
    EXPECT_TRUE(shown(*panel).endsWith("line 49"));
    // The view shows exactly the kept conversation.
    ChatDocument again;
    // Parsing the kept HTML afresh must give the same text as the 51 separate appends, or the two
    // copies have drifted apart.
    again.resetHtml(panel->conversationHtml());
    EXPECT_EQ(again.toRawText(), shown(*panel));
}

TEST_F(ChatPanelTest, SendBounds)
{
    auto panel = makePanel();
    ChatPanelMessageEdit *edit = panel->messageEdit();
    const QString smallImage = "<img src='" + pngDataUrl(100, 100, true) + "'/>";
    // Random pixels hardly compress: 200 * 200 * 3 is 120000 bytes, or about 160000 characters in
    // Base64. The two assertions below keep the cases meaningful if the limit is changed.
    const QString bigImage = "<img src='" + pngDataUrl(200, 200, true) + "'/>";
    // One fits a message, two do not.
    ASSERT_LT(bigImage.size(), ChatHtmlSanitizer::MaxImageBase64);
    ASSERT_GT(bigImage.size(), ChatHtmlSanitizer::MaxImageBase64 / 2);
    // The two refusals look different: too many characters bring the overflow image, too many
    // bytes the text notice. An empty editor is refused silently, while blanks count as content
    // and are sent.
    struct Case {
        const char *name;
        QString plain, html;
        int copies;    // of html
        bool sent;
        bool notice;   // the too-large line
        bool overflow; // the overflow image
    } cases[] = {
        {"empty", "", "", 0, false, false, false},
        {"blanks", "   ", "", 0, true, false, false},
        {"4096 characters", QString(4096, 'x'), "", 0, true, false, false},
        {"4097 characters", QString(4097, 'x'), "", 0, false, false, true},
        {"one image", "pic", smallImage, 1, true, false, false},
        {"images above the stanza bound", "pics", bigImage, 2, false, true, false},
    };
    // An empty QTextDocument still has one block, so its block count alone would report 1 and hide
    // the first added line.
    auto lines = [&] { return view(*panel)->isEmpty() ? 0 : view(*panel)->blockCount(); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A refused message stays in the editor, so the previous case has to be cleared away.
        edit->clear();
        edit->insertPlainText(c.plain);
        // One insertion per copy, because a single insertion may itself drop images beyond what
        // one message can carry.
        for (int i = 0; i < c.copies; ++i)
            edit->insertChatHtml(c.html);
        const QString typed = edit->toHtml();
        const int before = lines();
        const QStringList messages = sent(*panel, [&] { panel->slotSendMessage(); });
        EXPECT_EQ(messages.size(), c.sent ? 1 : 0);
        if (c.sent) {
            std::string body;
            base64Encode(messages[0].toUtf8().toStdString(), body);
            EXPECT_LE(int(body.size()), ChatHtmlSanitizer::MaxMessageBase64);
            EXPECT_EQ(imageNames(*edit->document()).size(), 0);
        } else {
            EXPECT_EQ(edit->toHtml(), typed); // the text stays for the user
        }
        // A refused message leaves one line of its own; a sent one is shown on its echo.
        ASSERT_EQ(lines(), before + (c.notice || c.overflow ? 1 : 0));
        if (lines() == before)
            continue;
        const QTextBlock last = view(*panel)->lastBlock();
        // Compared as equalities, so each refusal must show its own sign and also lack the other
        // one.
        EXPECT_EQ(c.notice, last.text().contains(QStringLiteral("消息过大")));
        EXPECT_EQ(c.overflow, blockImages(last).contains(
                                  ":/Resources/chatroom_/chatroom_chat/msgOverflow.png"));
    }
}

TEST_F(ChatPanelTest, KeysThatSend)
{
    auto panel = makePanel();
    ChatPanelMessageEdit *edit = panel->messageEdit();
    const Qt::KeyboardModifiers none = Qt::NoModifier, ctrl = Qt::ControlModifier,
                                shift = Qt::ShiftModifier, pad = Qt::KeypadModifier;
    // The modifiers have to match exactly. With Ctrl as the sending key, Ctrl+Enter sends, but
    // adding Shift or the keypad flag does not. With Enter as the sending key, Ctrl+Shift sends,
    // while either of them alone breaks the line.
    struct Case {
        bool enterSends;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool sends;
    } cases[] = {
        {true, Qt::Key_Return, none, true},           {true, Qt::Key_Enter, pad, true},
        {true, Qt::Key_Return, shift, false},         {true, Qt::Key_Return, ctrl, false},
        {true, Qt::Key_Return, ctrl | shift, true},   {false, Qt::Key_Return, none, false},
        {false, Qt::Key_Return, ctrl, true},          {false, Qt::Key_Return, ctrl | shift, false},
        {false, Qt::Key_Enter, ctrl | pad, false},    {false, Qt::Key_Enter, ctrl, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.enterSends << " key " << c.key << " mods "
                                        << int(c.modifiers));
        edit->slotChangeShortcuts(c.enterSends);
        edit->setPlainText("hi");
        // setPlainText leaves the cursor at the start, where a line break would give a newline
        // before the text instead of after it.
        edit->moveCursor(QTextCursor::End);
        const QStringList messages = sent(*panel, [&] { key(edit, c.key, c.modifiers); });
        EXPECT_EQ(messages.size(), c.sends ? 1 : 0);
        if (!c.sends)
            EXPECT_EQ(edit->toPlainText(), "hi\n");
    }
}

TEST_F(ChatPanelTest, JoinAndLeaveLines)
{
    auto panel = makePanel();
    panel->slotNotifyChatMemEntered(true, "user58");
    EXPECT_EQ(shown(*panel), "");
    panel->slotSetRoomMemberMap("user59", QIcon(), "Carol"); // not pending: map only
    EXPECT_EQ(shown(*panel), "");
    panel->slotSetRoomMemberMap("user58", QIcon(), "<i>Bob</i>");
    // Updates the name without a second entry line; the leave line below then uses the new name.
    panel->slotSetRoomMemberMap("user58", QIcon(), "Bob2"); // already announced
    panel->slotNotifyChatMemEntered(false, "user58");
    // No name was ever given for this member, so the line shows the id.
    panel->slotNotifyChatMemEntered(false, "user60");
    const QStringList lines = shown(*panel).split(QChar::ParagraphSeparator);
    ASSERT_EQ(lines.size(), 3) << shown(*panel).toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("<i>Bob</i> 加入房间 (10:20:30)")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("Bob2 退出房间 (10:20:30)")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("user60 退出房间 (10:20:30)")));
    for (const QString &line : lines)
        EXPECT_TRUE(line.contains(QStringLiteral("系统消息:")));

    panel->slotChatLogFinished(); // no history: no divider
    EXPECT_FALSE(shown(*panel).contains(QStringLiteral("历史")));
    // Must empty the view, the kept HTML and the member names together; the next message checks
    // the names.
    panel->clearContent();
    EXPECT_EQ(shown(*panel), "");
    EXPECT_EQ(panel->conversationHtml(), "");
    panel->slotNotifyChatPanelMessageReceived(0, "user58", "groupchat", "x");
    EXPECT_TRUE(shown(*panel).startsWith("user58(")); // the names went with the room
}

TEST_F(ChatPanelTest, PreferencesAndChoices)
{
    // Set before the panel is made, because the checks look at what its construction took from the
    // configuration.
    m_config->setFontFamily(QStringLiteral("黑体"));
    m_config->setFontSize("30"); // not offered: the combo stays
    // The value would end the style rule and begin another with a url, so it must be left out of
    // the style sheet entirely.
    m_config->setFontColor("red; } QTextEdit { background: url(/dev/zero)");
    m_config->setFontBold("bold");
    m_config->setIsEnterSend(true);
    auto panel = makePanel();
    ChatPanelMessageEdit *edit = panel->messageEdit();
    EXPECT_TRUE(edit->enterSends());
    EXPECT_FALSE(edit->styleSheet().contains("url")) << edit->styleSheet().toStdString();
    EXPECT_TRUE(edit->styleSheet().contains("font-family:黑体"));
    EXPECT_TRUE(edit->styleSheet().contains("font-weight:bold"));
    EXPECT_TRUE(edit->styleSheet().contains("font: 9px")); // the first offered size
    EXPECT_EQ(panel->findChild<QLabel *>("labSendTips")->text(),
              QStringLiteral("按Enter键发送消息"));

    QStringList reported;
    QObject::connect(panel.get(), &ChatPanel::sigNotifySetPreferencesToWeb,
                     [&](const QString &t, const QString &k, const QString &v) {
                         reported << t + "/" + k + "/" + v;
                     });
    panel->findChild<QPushButton *>("btnFontItalics")->click();
    auto *list = panel->findChild<QListWidget *>("lswSelectSend");
    // Emitted directly, as with the emoticon table. The second entry means that Enter no longer
    // sends, which must reach both the editor and the report.
    emit list->itemClicked(list->item(1));
    // Whole-list equality also proves the order and that neither choice was reported twice.
    EXPECT_EQ(reported, (QStringList{"Font/FontItalics/italic", "HotKey/IsEnterSend/false"}));
    EXPECT_FALSE(edit->enterSends());
    EXPECT_TRUE(edit->styleSheet().contains("font-style: italic"));
}

TEST_F(ChatPanelTest, ScreenshotButtonAndInsertion)
{
    auto panel = makePanel();
    // The button starts the panel's tool (which grabs the screen first); an empty grab keeps
    // the tool's full-screen window off the X server that other tests share.
    int grabs = 0;
    panel->screenShot()->setGrabber([&](QScreen *) {
        ++grabs;
        return QImage();
    });
    panel->findChild<QPushButton *>("btnScreenshot")->click();
    EXPECT_EQ(grabs, 1);
    EXPECT_FALSE(panel->screenShot()->fullScreenLabel()->isVisible());
    const QString shot = pngDataUrl(20, 10);
    // Of the two images only the embedded one may stay; the one naming a local file is dropped.
    panel->slotAddScreenshotToTextEdit("<img src='" + shot + "'><img src='/etc/hostname'>");
    EXPECT_EQ(imageNames(*panel->messageEdit()->document()), QStringList{shot});
    const QStringList messages = sent(*panel, [&] { panel->slotSendMessage(); });
    ASSERT_EQ(messages.size(), 1);
    panel->slotNotifyChatPanelMessageReceived(0, "user58", "groupchat",
                                              throughTheRoom(messages[0]));
    // The name is the data URL itself, so equality shows that the picture passed the editor, the
    // encoding and the view unchanged.
    EXPECT_EQ(imageNames(*view(*panel)), QStringList{shot});
}

} // namespace
