// Kit headers first (through the controller): Qt's keyword macros would break them.
#include "controller/JingleGlue.h"

#include "model/VelmarConfig.h"
#include "src/ui/WidgetTestSupport.h"
#include "ui/chatroom/ChatPanel.h"
#include "ui/chatroom/Chatroom.h"
#include "ui/chatroom/DisplayPanel.h"
#include "ui/chatroom/FileSharePanel.h"
#include "ui/chatroom/MemberListPanel.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <memory>

namespace {

// The room page over a session controller that never logs in: the greeting takes its
// nickname, and the panels whatever they take from it.
class ChatroomTest : public WidgetTest
{
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        const QString data = m_dir.path() + "/";
        m_config = std::make_unique<VelmarConfig>(data);
        m_config->loadConfig();
        m_glue = std::make_unique<JingleGlue>(m_config.get(), data);
        // The nickname is set before the page is built, so the greeting in the header finds it.
        m_glue->setLoginAnswer("61", QStringLiteral("小舟"));
        WindowServices services;
        services.config = m_config.get();
        services.glue = m_glue.get();
        m_room = std::make_unique<Chatroom>(services);
    }

    void TearDown() override
    {
        // The page goes first because it was given pointers to the glue and the settings. The glue
        // is shut down before it is destroyed, and it may be null when SetUp stopped early.
        m_room.reset();
        if (m_glue)
            m_glue->shutdown();
        m_glue.reset();
    }

    int areaHeight() const { return m_room->findChild<QLabel *>("labOrderContainer")->height(); }
    QPushButton *handle() const { return m_room->findChild<QPushButton *>("btnOrderPull"); }

    // The page's own timers, with those it has let go of gone.
    int ownTimers() const
    {
        // Timers released with deleteLater() stay children until their deferred delete is
        // delivered, and would be counted as leaks. Looking at direct children only leaves out the
        // timers of the panels.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return m_room->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly).size();
    }

    // One tick of the running slide, as its timer would give it; false when none runs.
    bool step()
    {
        // Calls the slot directly, so a slide can be advanced tick by tick without waiting for
        // real time.
        if (m_room->showTimer())
            m_room->slotShowTimeOut();
        else if (m_room->hideTimer())
            m_room->slotHideTimeOut();
        else
            return false;
        EXPECT_FALSE(m_room->showTimer() && m_room->hideTimer()) << "two slides at once";
        // The header is 36 pixels high and the area begins below it, so an area 200 pixels high
        // puts the handle at 236.
        EXPECT_EQ(handle()->y(), 36 + areaHeight()) << "the handle left the area's edge";
        return true;
    }

    // Steps the running slide to its end; the number of steps that moved the area.
    int slideToEnd()
    {
        int moved = 0;
        // The limit keeps a slide that never ends from hanging the test. A full slide needs 24
        // moves, far fewer than 100.
        for (int guard = 0; guard < 100; ++guard) {
            const int before = areaHeight();
            if (!step())
                return moved;
            // Adds one only if the height changed, so a last tick that merely ends the slide is
            // not counted.
            moved += areaHeight() != before;
        }
        ADD_FAILURE() << "the slide never ended";
        return moved;
    }

    // Lets |timer| time out now, through the event loop.
    static void fireNow(QTimer *timer)
    {
        // The slot may delete the timer when it fires, so the loop watches it through a guarded
        // pointer.
        QPointer<QTimer> watched(timer);
        // Starting with 0 also overwrites the timer's interval, so a test that checks the interval
        // has to do so before calling this.
        watched->start(0);
        for (int i = 0; i < 20 && watched && watched->isActive(); ++i)
            QCoreApplication::processEvents();
    }

    // Members are destroyed in reverse order, so the settings and the temporary folder outlive the
    // glue and the page.
    QTemporaryDir m_dir;
    std::unique_ptr<VelmarConfig> m_config;
    std::unique_ptr<JingleGlue> m_glue;
    std::unique_ptr<Chatroom> m_room;
};

TEST_F(ChatroomTest, PageHasItsPartsWhereTheStyleSheetLooksForThem)
{
    struct Part {
        const char *name;
        QRect rect;
    } parts[] = {
        {"widChatroomHeader", {0, 0, 998, 36}},    {"btnGoBack", {0, 0, 41, 36}},
        {"btnEndDialog", {932, 0, 30, 24}},        {"labChatroomUsername", {688, 0, 191, 27}},
        {"widDisplay", {0, 36, 678, 649}},         {"widMember", {679, 36, 318, 113}},
        {"widChat", {679, 149, 318, 536}},         {"widChatroomFooter", {0, 685, 998, 30}},
        {"widFileSharePanel", {70, 220, 584, 305}}, {"widServicePayFinishedAlert", {130, 320, 436, 66}},
    };
    // The fatal check stops the test at a missing part before its null pointer is used.
    for (const Part &p : parts) {
        QWidget *w = m_room->findChild<QWidget *>(p.name);
        ASSERT_NE(w, nullptr) << p.name;
        EXPECT_EQ(w->geometry(), p.rect) << p.name;
    }
    EXPECT_EQ(m_room->size(), QSize(998, 715));
    EXPECT_EQ(m_room->findChild<QLabel *>("labChatroomUsername")->text(), QStringLiteral("您好, 小舟"));
    EXPECT_EQ(m_room->findChild<QPushButton *>("btnEndDialog")->toolTip(), QStringLiteral("结束会话"));
    // The web-page area covers the display panel; the handle and the notices lie above all.
    const QObjectList order = m_room->children();
    // The order of the children is also the stacking order of sibling widgets: a later child is
    // drawn above an earlier one.
    const auto at = [&](const char *name) { return order.indexOf(m_room->findChild<QWidget *>(name)); };
    EXPECT_LT(at("widDisplay"), at("labOrderContainer"));
    EXPECT_LT(at("labOrderContainer"), at("widFileSharePanel"));
    EXPECT_LT(at("widFileSharePanel"), at("btnOrderPull"));
    EXPECT_LT(at("btnOrderPull"), at("widServiceCommentFinishedAlert"));
    // isHidden() is used because the page itself has not been shown: isVisible() would be false
    // for all of its parts.
    for (const char *hidden : {"widFileSharePanel", "widServicePayFinishedAlert",
                               "widServiceCommentFinishedAlert"})
        EXPECT_TRUE(m_room->findChild<QWidget *>(hidden)->isHidden()) << hidden;
}

// The area starts expanding; each slide runs to its own bound in 20-pixel steps, a slide the
// other way takes over from a running one, and no timer outlives its slide.
TEST_F(ChatroomTest, EachSlideStopsAtItsBoundAndLeavesNoTimer)
{
    // The handle is already checked while the area still has its collapsed height, because the
    // first slide has only been started.
    EXPECT_TRUE(handle()->isChecked());
    EXPECT_EQ(areaHeight(), Chatroom::AreaCollapsed);
    EXPECT_EQ(m_room->showTimer()->interval(), Chatroom::SlideTickMs);
    // 24 moves of 20 pixels cover a distance of up to 480 pixels.
    EXPECT_EQ(slideToEnd(), 24);
    EXPECT_EQ(areaHeight(), Chatroom::AreaExpanded);
    EXPECT_EQ(ownTimers(), 0);

    // Each case continues from where the one before ended. With 3 ticks a collapse has moved 60
    // pixels when the other direction takes over. 30 ticks are more than the 24 moves of a full
    // slide, so the slides before the last toggle run to their end. With 0 the toggles follow each
    // other without any tick.
    struct Case {
        const char *what;
        std::vector<bool> toggles; // handle states, each followed by |stepsBetween| ticks
        int stepsBetween;
        int bound;
    } cases[] = {
        {"collapse, then expand midway", {false, true}, 3, Chatroom::AreaExpanded},
        {"expand midway, then collapse", {false, true, false}, 30, Chatroom::AreaCollapsed},
        {"toggled twice quickly", {false, true}, 0, Chatroom::AreaExpanded},
        {"toggled three times quickly", {false, true, false}, 0, Chatroom::AreaCollapsed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t i = 0; i < c.toggles.size(); ++i) {
            handle()->setChecked(c.toggles[i]);
            // Checked right after the toggle: the slide that was replaced must have given up its
            // timer by now, not at its next tick.
            EXPECT_LE(ownTimers(), 1);
            if (i + 1 < c.toggles.size())
                for (int s = 0; s < c.stepsBetween; ++s)
                    step();
        }
        slideToEnd();
        EXPECT_EQ(areaHeight(), c.bound);
        EXPECT_EQ(ownTimers(), 0);
    }

    // The same direction asked for again while its slide runs keeps the one timer.
    ASSERT_FALSE(handle()->isChecked());
    handle()->setChecked(true);
    QTimer *running = m_room->showTimer();
    // The slot is called directly because setChecked(true) on a handle that is already checked
    // emits no signal.
    m_room->slotBtnDealPullToggled(true);
    EXPECT_EQ(m_room->showTimer(), running);
    EXPECT_EQ(ownTimers(), 1);
    // Its own timer ends the slide from the event loop too.
    for (int i = 0; i < 100 && m_room->showTimer(); ++i)
        fireNow(m_room->showTimer());
    EXPECT_EQ(areaHeight(), Chatroom::AreaExpanded);
    EXPECT_EQ(ownTimers(), 0);
}

TEST_F(ChatroomTest, NoticesShowForTheirPeriodAndGoOnce)
{
    // Finishes the slide that starts with the page, so that its timer does not disturb the counts
    // below.
    slideToEnd();
    QWidget *pay = m_room->findChild<QWidget *>("widServicePayFinishedAlert");
    QWidget *comment = m_room->findChild<QWidget *>("widServiceCommentFinishedAlert");
    struct Case {
        // Kind 1 shows the payment notice and kind 2 the comment notice. 0 and 3 show none, but
        // the area still follows the first argument.
        bool expand;
        int kind;
        QWidget *shown;
    } cases[] = {{false, 1, pay}, {true, 2, comment}, {false, 0, nullptr}, {true, 3, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        m_room->slotShowWebPage(c.expand, c.kind);
        EXPECT_EQ(handle()->isChecked(), c.expand);
        slideToEnd();
        // The page is not shown yet, so isHidden() tells whether the notice was asked to show.
        // With no notice expected, both comparisons come out false.
        EXPECT_EQ(!pay->isHidden(), c.shown == pay);
        EXPECT_EQ(!comment->isHidden(), c.shown == comment);
        if (c.shown) {
            QTimer *timer = c.kind == 1 ? m_room->payNoticeTimer() : m_room->commentNoticeTimer();
            ASSERT_NE(timer, nullptr);
            // Has to come before fireNow(), which sets the interval to 0.
            EXPECT_EQ(timer->interval(), Chatroom::NoticeMs);
            fireNow(timer);
        }
        EXPECT_FALSE(pay->isVisible());
        EXPECT_FALSE(comment->isVisible());
        EXPECT_EQ(ownTimers(), 0);
    }

    // A second notice while the first shows restarts its period on the same timer; one
    // timeout then ends it, once.
    m_room->show();
    // The page is now on screen, so isVisible() below reports what can really be seen.
    m_room->slotShowWebPage(true, 1);
    QTimer *first = m_room->payNoticeTimer();
    m_room->slotShowWebPage(true, 1);
    EXPECT_EQ(m_room->payNoticeTimer(), first);
    // Allows 500 milliseconds for the time that passed since the restart.
    EXPECT_GT(first->remainingTime(), Chatroom::NoticeMs - 500);
    slideToEnd();
    EXPECT_TRUE(pay->isVisible());
    fireNow(first);
    EXPECT_FALSE(pay->isVisible());
    // The page must also forget its pointer, or the next notice would use a deleted timer.
    EXPECT_EQ(m_room->payNoticeTimer(), nullptr);
    EXPECT_EQ(ownTimers(), 0);
}

TEST_F(ChatroomTest, FileSharedReportsOfThisRoomMarkTheButtonAndAnnounceNamedFiles)
{
    m_room->setRoomId("room-61");
    auto chatText = [&] { return m_room->chatPanel()->findChild<QTextEdit *>("ChatContent")->toPlainText(); };
    auto marked = [&] {
        // The mark has no flag to ask for, so it is recognised by the picture named in the
        // button's style sheet.
        return m_room->displayPanel()->findChild<QPushButton *>("btnFileShare")->styleSheet().contains(
            "file-share_new");
    };
    // A report for another room does nothing. For this room each report marks the button, but the
    // chat line needs both an uploader and a file name.
    struct Case {
        const char *meeting;
        const char *uploader;
        const char *file;
        bool announced;
        bool marks;
    } cases[] = {
        {"room-62", "user62", "a.txt", false, false},
        {"room-61", "", "a.txt", false, true},
        {"room-61", "user62", "", false, true},
        {"room-61", "user62", "计划.txt", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.meeting + std::string(" ") + c.uploader + " " + c.file);
        // Empties the chat of the previous case. The room id set above has to survive this, as the
        // later cases still expect their reports to match it.
        m_room->ClearContent();
        // Opening the file list takes the mark off, so each case starts from an unmarked button.
        m_room->displayPanel()->findChild<QPushButton *>("btnFileShare")->click();
        ASSERT_FALSE(marked());
        m_room->slotNewFileShared(c.meeting, QString::fromUtf8(c.uploader), QString::fromUtf8(c.file));
        const QString line = QStringLiteral("系统消息：用户 ") + QString::fromUtf8(c.uploader)
                             + QStringLiteral(" 上传了文件'") + QString::fromUtf8(c.file)
                             + QStringLiteral("'，请点击文件共享查看。");
        EXPECT_EQ(chatText().contains(line), c.announced) << chatText().toStdString();
        // The exact line would also be missing if it were worded differently, so the cases without
        // an announcement look for its fixed part too.
        EXPECT_EQ(chatText().contains(QStringLiteral("上传了文件")), c.announced);
        EXPECT_EQ(marked(), c.marks);
    }
}

TEST_F(ChatroomTest, HeaderButtonsAndFileListReachTheirReceivers)
{
    QSignalSpy home(m_room.get(), &Chatroom::sigGoHome);
    QSignalSpy end(m_room.get(), &Chatroom::sigBtnEndDialog);
    QSignalSpy min(m_room.get(), &Chatroom::sigBtnChatroomMinClicked);
    QSignalSpy close(m_room.get(), &Chatroom::sigBtnChatroomCloseClicked);
    // Starts from the unchecked state, so the change made by the end button can be seen. The three
    // buttons clicked before it must leave the handle alone.
    handle()->setChecked(false);
    m_room->findChild<QPushButton *>("btnGoBack")->click();
    m_room->findChild<QPushButton *>("btnChatroomMin")->click();
    m_room->findChild<QPushButton *>("btnChatroomClose")->click();
    EXPECT_FALSE(handle()->isChecked());
    m_room->findChild<QPushButton *>("btnEndDialog")->click();
    EXPECT_TRUE(handle()->isChecked()); // leaving expands the web-page area
    EXPECT_EQ(home.size(), 1);
    EXPECT_EQ(end.size(), 1);
    EXPECT_EQ(min.size(), 1);
    EXPECT_EQ(close.size(), 1);

    // isVisible() is true only when the parents are shown as well, so the page has to be on screen
    // for these checks.
    m_room->show();
    m_room->displayPanel()->findChild<QPushButton *>("btnFileShare")->click();
    EXPECT_TRUE(m_room->fileSharePanel()->isVisible());
    m_room->fileSharePanel()->slotBtnFSCloseClicked();
    EXPECT_FALSE(m_room->fileSharePanel()->isVisible());

    // The member list's picture requests leave through the page; pictures come back in.
    QSignalSpy asked(m_room.get(), &Chatroom::sigGetMemberIcon);
    // Emitted by hand in place of a real member entry. The page has to pass the id on unchanged.
    emit m_room->memberListPanel()->sigGetMemberIcon("user62");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0][0].toString(), "user62");
}

TEST_F(ChatroomTest, ClearingBeforeAnyRoomLeavesEmptyPanels)
{
    m_room->ClearContent();
    // The second call finds panels that are already empty and must cope with that too.
    m_room->ClearContent();
    EXPECT_EQ(m_room->memberListPanel()->table()->rowCount(), 0);
    EXPECT_TRUE(m_room->chatPanel()->findChild<QTextEdit *>("ChatContent")->toPlainText().isEmpty());
    EXPECT_TRUE(m_room->fileSharePanel()->isHidden());
}

TEST_F(ChatroomTest, HomeViewMovesIntoTheWebPageArea)
{
    // Has no parent at first. setHomeView() puts it under the area's label, which then owns and
    // deletes it.
    auto *view = new QWidget;
    m_room->setHomeView(view);
    EXPECT_EQ(view->parentWidget(), m_room->findChild<QLabel *>("labOrderContainer"));
    // The view gets its full height although the area is still collapsed, so a slide uncovers it
    // without resizing it.
    EXPECT_EQ(view->geometry(), QRect(0, 0, Chatroom::AreaWidth, Chatroom::AreaExpanded));
    EXPECT_EQ(m_room->homeView(), view);
}

} // namespace
