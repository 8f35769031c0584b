/*
 * Checks a small notice window from the outside, through its public calls and through child
 * widgets found by object name. The fixture's helpers read the text edits and fire the close timer
 * by hand, so no test waits for real time to pass. The tests cover markup shown literally, long
 * texts cut to a byte limit, the fixed layout, and the close timer that the mouse stops on
 * entering and starts again on leaving.
 */
#include "ui/MessageWidget.h"

#include "WidgetTestSupport.h"

#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

namespace {

class MessageWidgetTest : public WidgetTest
{
protected:
    static QString shown(MessageWidget &w, const char *edit)
    {
        return w.findChild<QTextEdit *>(edit)->toPlainText();
    }
    // Looked up afresh on each call, so a window that had deleted its timer gives null here and
    // not a stale pointer.
    static QTimer *timer(MessageWidget &w) { return w.findChild<QTimer *>("closeTimer"); }
    // Fires the close timer now, through its own timeout signal.
    static void expire(MessageWidget &w) { QMetaObject::invokeMethod(timer(w), "timeout"); }
};

TEST_F(MessageWidgetTest, TitleAndTextAreShownAsPlainText)
{
    // The longest of these is 42 bytes of UTF-8, below the 62 at which content is cut, so a
    // difference can only come from markup being interpreted.
    const QString cases[] = {
        "<b>bold</b>",
        "<img src='http://127.0.0.1:9/x.png'>",
        "a &amp; b < c",
        "<a href=\"file:///etc/passwd\">点这里</a>",
    };
    for (const QString &text : cases) {
        MessageWidget w(text, text);
        EXPECT_EQ(shown(w, "txtTitle"), text);
        EXPECT_EQ(shown(w, "txtMsgContent"), text);
        // Had the markup been read, toHtml() would hold a real img tag; literal text is written
        // there with an escaped bracket.
        for (const char *edit : {"txtTitle", "txtMsgContent"})
            EXPECT_FALSE(w.findChild<QTextEdit *>(edit)->toHtml().contains("<img")) << edit;
    }
}

TEST_F(MessageWidgetTest, LongTextsAreCutOnCharacterBoundaries)
{
    const QString han20 = QString(20, QChar(0x4f60));     // 60 bytes of UTF-8
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // 4 bytes, two UTF-16 units
    const QString dots = ".......";
    // The limit is 62 bytes, counted after trimming, and the dots come on top of it. In the emoji
    // case "a" and 15 emoji take 1 + 15 * 4 = 61 bytes; the 16th would end at 65, so it is dropped
    // whole, with both its UTF-16 units.
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {QString(62, 'a'), QString(62, 'a')},
        {QString(63, 'a'), QString(62, 'a') + dots},
        {"  " + QString(62, 'a') + " \n", QString(62, 'a')},
        {han20 + "ab", han20 + "ab"},
        {han20 + QChar(0x4f60), han20 + dots},           // 63 bytes: the 21st character does not fit
        {han20 + "a" + QChar(0x4f60), han20 + "a" + dots}, // 64 bytes: a character cut at byte 62
        {"a" + emoji.repeated(16), "a" + emoji.repeated(15) + dots},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(MessageWidget::shortenedText(c.text), c.expected) << c.text.toStdString();
        MessageWidget w("t", c.text);
        EXPECT_EQ(shown(w, "txtMsgContent"), c.expected);
        // A character cut in the middle of its bytes would decode to U+FFFD.
        EXPECT_FALSE(shown(w, "txtMsgContent").contains(QChar(QChar::ReplacementCharacter)));
    }
}

TEST_F(MessageWidgetTest, LooksAndButtons)
{
    MessageWidget w("张三", "你好");
    EXPECT_EQ(w.windowTitle(), "MessageWidget");
    EXPECT_EQ(w.size(), QSize(264, 184));
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w.testAttribute(Qt::WA_TranslucentBackground));
    const struct {
        const char *name;
        QRect geometry;
    } children[] = {
        {"widMsgBG", QRect(0, 0, 264, 184)},     {"btnMsgClose", QRect(234, 1, 28, 28)},
        {"btnMsgSetting", QRect(206, 1, 28, 28)}, {"txtTitle", QRect(24, 47, 220, 31)},
        {"txtMsgContent", QRect(24, 82, 220, 60)},
    };
    for (const auto &child : children) {
        QWidget *widget = w.findChild<QWidget *>(child.name);
        ASSERT_NE(widget, nullptr) << child.name;
        EXPECT_EQ(widget->geometry(), child.geometry) << child.name;
    }
    for (const char *name : {"txtTitle", "txtMsgContent"}) {
        auto *edit = w.findChild<QTextEdit *>(name);
        EXPECT_TRUE(edit->isReadOnly());
        EXPECT_EQ(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        const QTextBlockFormat format = edit->document()->firstBlock().blockFormat();
        EXPECT_EQ(format.lineHeightType(), int(QTextBlockFormat::FixedHeight)) << name;
        EXPECT_EQ(format.lineHeight(), 24.0) << name;
    }

    // Children of a hidden window are not visible either, so the check on the setting button means
    // something only after show().
    w.show();
    EXPECT_FALSE(w.findChild<QWidget *>("btnMsgSetting")->isVisible());
    w.findChild<QPushButton *>("btnMsgClose")->click();
    EXPECT_FALSE(w.isVisible());
}

TEST_F(MessageWidgetTest, ClosesAfterFourSecondsUnlessTheMouseRestsOnIt)
{
    MessageWidget w("t", "x");
    w.show();
    ASSERT_TRUE(timer(w)->isActive());
    EXPECT_EQ(timer(w)->interval(), MessageWidget::kShowMs);

    enter(&w);
    EXPECT_FALSE(timer(w)->isActive()) << "a resting mouse keeps the notice open";
    QApplication::processEvents();
    EXPECT_TRUE(w.isVisible());

    leave(&w);
    // Entering had stopped the timer, so an active one here proves that leaving started it again.
    EXPECT_TRUE(timer(w)->isActive());
    EXPECT_EQ(timer(w)->interval(), MessageWidget::kAfterLeaveMs);
    expire(w);
    EXPECT_FALSE(w.isVisible());
}

TEST_F(MessageWidgetTest, TheMouseLeavingAfterTheTimeoutIsSafe)
{
    MessageWidget w("t", "x");
    w.show();
    expire(w);
    EXPECT_FALSE(w.isVisible());

    // Shown again by its owner, then passed over by the mouse: the close timer must still exist.
    w.show();
    enter(&w);
    leave(&w);
    ASSERT_NE(timer(w), nullptr);
    ASSERT_TRUE(timer(w)->isActive());
    expire(w);
    EXPECT_FALSE(w.isVisible());
}

} // namespace
