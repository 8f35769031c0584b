#include "DisplayTestSupport.h"

#include "ui/MySlider.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>

#include <functional>
#include <vector>

namespace {

// Each user action on the toolbar, from a fresh panel: what the member model and the chat are
// told, in order, and how the buttons stand afterwards.
TEST_F(DisplayPanelTest, ToolbarActionsDriveTheMemberModel)
{
    const struct {
        const char *name;
        std::vector<const char *> clicks;
        QStringList told;
        std::function<void(DisplayPanelTest &)> check;
    } cases[] = {
        {"video on", {"btnVideo"}, {"video true"},
         [](DisplayPanelTest &t) {
             EXPECT_FALSE(t.button("btnShowLocalRenderer")->isHidden());
             EXPECT_FALSE(t.button("btnShowLocalRenderer")->isChecked());
         }},
        {"video off", {"btnVideo", "btnVideo"}, {"video true", "local false", "video false"},
         [](DisplayPanelTest &t) { EXPECT_TRUE(t.button("btnShowLocalRenderer")->isHidden()); }},
        {"local preview hidden", {"btnVideo", "btnShowLocalRenderer"},
         {"video true", "local false"}, nullptr},
        {"sharing stops the video first",
         {"btnVideo", "btnDesktopShare"},
         {"video true", "local false", "video false", "notice 您已打开桌面共享", "share true"},
         [](DisplayPanelTest &t) {
             EXPECT_TRUE(t.button("btnDesktopControl")->isEnabled());
             EXPECT_FALSE(t.button("btnVideo")->isChecked());
         }},
        {"video stops the sharing and its control first",
         {"btnDesktopShare", "btnDesktopControl", "btnVideo"},
         {"notice 您已打开桌面共享", "share true", "notice 您已开启桌面控制", "control true",
          "notice 您已关闭桌面控制", "control false", "notice 您已关闭桌面共享", "share false",
          "video true"},
         [](DisplayPanelTest &t) {
             EXPECT_FALSE(t.button("btnDesktopShare")->isChecked());
             EXPECT_FALSE(t.button("btnDesktopControl")->isEnabled());
         }},
        {"control cannot be given before sharing", {"btnDesktopControl"}, {}, nullptr},
        {"file list", {"btnFileShare"}, {"files true"}, nullptr},
        {"settings ask for the lists and show the window", {"btnSetting"},
         {"get microphones", "get cameras", "get speakers"},
         [](DisplayPanelTest &t) { EXPECT_FALSE(t.m_panel->settingWidget()->isHidden()); }},
        {"pop-ups open and close", {"btnAudio", "btnVolume", "btnAudio"}, {},
         [](DisplayPanelTest &t) {
             EXPECT_TRUE(t.part<QWidget>("widAudioV")->isHidden());
             EXPECT_FALSE(t.part<QWidget>("widVolume")->isHidden());
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const char *name : c.clicks)
            button(name)->click();
        EXPECT_EQ(take(), c.told);
        if (c.check)
            c.check(*this);
    }
}

// The member models' reports set the buttons; a change of state goes through the buttons'
// own handling, so the model hears of a sharing that a peer's sharing stopped.
TEST_F(DisplayPanelTest, ReportedStatesSetTheButtons)
{
    button("btnDesktopShare")->click();
    take();
    m_panel->slotUpdateDisplayPanelDesktopStatus(false, false);
    EXPECT_FALSE(button("btnDesktopShare")->isEnabled());
    EXPECT_FALSE(button("btnDesktopShare")->isChecked());
    EXPECT_EQ(take(), (QStringList{"notice 您已关闭桌面共享", "share false"}));

    m_panel->slotUpdateDisplayPanelDesktopStatus(true, false);
    EXPECT_TRUE(button("btnDesktopShare")->isEnabled());
    EXPECT_TRUE(take().isEmpty());

    m_panel->slotUpdateDisplayPanelControlStatus(true, true);
    EXPECT_TRUE(button("btnDesktopControl")->isChecked());
    EXPECT_EQ(take(), (QStringList{"notice 您已开启桌面控制", "control true"}));

    const struct {
        const char *button;
        void (DisplayPanel::*set)(bool, const QStringList &);
        const char *combo;
        QString tipWithout;
    } lists[] = {
        {"btnVideo", &DisplayPanel::setVideoDevices, "cbVideoDevices", "未检测到视频设备"},
        {"btnAudio", &DisplayPanel::setAudioInputDevices, "cbAudioInputDevices",
         "未检测到音频设备"},
        {"btnVolume", &DisplayPanel::setAudioOutputDevices, "cbAudioOutputDevices", ""},
    };
    for (const auto &l : lists) {
        SCOPED_TRACE(l.button);
        const QString tip = button(l.button)->toolTip();
        auto *combo = m_panel->settingWidget()->findChild<QComboBox *>(l.combo);
        DisplayPanel *panel = m_panel;
        (panel->*l.set)(false, QStringList());
        EXPECT_FALSE(button(l.button)->isEnabled());
        EXPECT_EQ(combo->count(), 1);
        EXPECT_EQ(combo->itemText(0), "未检测到设备");
        if (!l.tipWithout.isEmpty())
            EXPECT_EQ(button(l.button)->toolTip(), l.tipWithout);
        (panel->*l.set)(true, QStringList{"one", "two"});
        EXPECT_TRUE(button(l.button)->isEnabled());
        EXPECT_EQ(combo->count(), 2);
        if (!l.tipWithout.isEmpty())
            EXPECT_NE(button(l.button)->toolTip(), l.tipWithout);
    }
    EXPECT_TRUE(take().isEmpty());
}

// The speaker and the microphone: what each step tells the member model. A level of 0 is never
// the level to restore: a slider moved to 0 and unmuted brings back the level from before.
TEST_F(DisplayPanelTest, MuteAndVolumeRestoreEachDevicesOwnLevel)
{
    enum Kind { SpeakerSlider, SpeakerMute, MicSlider, MicOn };
    struct Step {
        Kind kind;
        int value; // slider value, or 1 = checked
        QStringList told;
    };
    const struct {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        {"speaker muted and unmuted",
         {{SpeakerSlider, 50, {"volume 50"}},
          {SpeakerMute, 1, {"volume 0"}},
          {SpeakerMute, 0, {"volume 50"}}}},
        {"speaker slider to 0, then unmuted",
         {{SpeakerSlider, 60, {"volume 60"}},
          {SpeakerSlider, 0, {"volume 0"}},
          {SpeakerMute, 0, {"volume 60"}},
          {SpeakerSlider, 70, {"volume 70"}}}},
        {"speaker slider to 0, then up",
         {{SpeakerSlider, 60, {"volume 60"}},
          {SpeakerSlider, 0, {"volume 0"}},
          {SpeakerSlider, 30, {"volume 60"}},
          {SpeakerSlider, 40, {"volume 40"}}}},
        {"speaker slider to 0 at once",
         {{SpeakerSlider, 0, {"volume 0"}}, {SpeakerMute, 0, {"volume 100"}}}},
        {"microphone slider while off switches it on at the saved level",
         {{MicSlider, 30, {"input 100", "audio true"}}, {MicSlider, 40, {"input 40"}}}},
        {"microphone slider to 0, then up",
         {{MicOn, 1, {"input 100", "audio true"}},
          {MicSlider, 40, {"input 40"}},
          {MicSlider, 0, {"input 0", "audio false"}},
          {MicSlider, 20, {"input 40", "audio true"}}}},
        {"microphone slider to 0, then switched on",
         {{MicOn, 1, {"input 100", "audio true"}},
          {MicSlider, 0, {"input 0", "audio false"}},
          {MicOn, 1, {"input 100", "audio true"}}}},
        {"each device keeps its own level",
         {{SpeakerSlider, 80, {"volume 80"}},
          {MicOn, 1, {"input 100", "audio true"}},
          {MicSlider, 20, {"input 20"}},
          {SpeakerMute, 1, {"volume 0"}},
          {MicOn, 0, {"input 0", "audio false"}},
          {SpeakerMute, 0, {"volume 80"}},
          {MicOn, 1, {"input 20", "audio true"}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto *speaker = part<MySlider>("slWidVolume");
        auto *mic = part<MySlider>("slWidAudioV");
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step &s = c.steps[i];
            switch (s.kind) {
            case SpeakerSlider: speaker->setValue(s.value); break;
            case SpeakerMute: button("btnwidVolumeV")->setChecked(s.value); break;
            case MicSlider: mic->setValue(s.value); break;
            case MicOn: button("btnwidAudioV")->setChecked(s.value); break;
            }
            EXPECT_EQ(take(), s.told);
        }
        // The looks follow the states; an unmuted device's slider never stays at 0.
        EXPECT_EQ(button("btnVolume")->styleSheet().contains("volume-forbidden"),
                  button("btnwidVolumeV")->isChecked());
        EXPECT_EQ(button("btnAudio")->styleSheet().contains("audio-forbidden"),
                  !button("btnwidAudioV")->isChecked());
        if (!button("btnwidVolumeV")->isChecked())
            EXPECT_GT(speaker->value(), 0);
        if (button("btnwidAudioV")->isChecked())
            EXPECT_GT(mic->value(), 0);
    }
}

// The call clock counts from the home page's reports; it shows only while the toolbar is in
// the full-screen window.
TEST_F(DisplayPanelTest, CallClockFollowsTheReports)
{
    auto *label = part<QLabel>("labCallClock");
    ManualTimer *clock = timer("callClock");
    const struct {
        QString report;
        int seconds;
        QString text;
    } reports[] = {
        {"3725", 3725, "01:02:05"},
        {"-3", 3725, "01:02:05"},   // ignored
        {"soon", 0, "00:00:00"},     // not a number: 0
        {"360000", 360000, "100:00:00"},
    };
    for (const auto &r : reports) {
        SCOPED_TRACE(r.report.toStdString());
        m_panel->slotSendTimeToDisplay(r.report);
        EXPECT_EQ(m_panel->callSeconds(), r.seconds);
        EXPECT_EQ(label->text(), r.text);
        EXPECT_TRUE(clock->isActive());
        EXPECT_TRUE(label->isHidden());
    }
    EXPECT_EQ(clock->starts(), 1);
    clock->fire();
    EXPECT_EQ(label->text(), "100:00:01");

    // Full screen shows it while the count is above 0.
    m_panel->CloseFullWindows(true);
    button("btnDesktopMax")->click();
    EXPECT_FALSE(label->isHidden());
    clock->fire();
    EXPECT_EQ(label->text(), "100:00:02");
    m_panel->slotSendTimeToEnd("75");
    EXPECT_FALSE(clock->isActive());
    EXPECT_EQ(label->text(), "00:01:15");
    button("btnDesktopMax")->click();
    EXPECT_TRUE(label->isHidden());

    // A report of 0 starts the clock; the label waits until the count passes 0.
    m_panel->slotSendTimeToDisplay("0");
    button("btnDesktopMax")->click();
    EXPECT_TRUE(label->isHidden());
    clock->fire();
    EXPECT_FALSE(label->isHidden());

    // The room goes: the clock stops with it.
    m_panel->clearContent();
    EXPECT_FALSE(clock->isActive());
    EXPECT_EQ(m_panel->callSeconds(), -1);
    EXPECT_TRUE(label->text().isEmpty());
    EXPECT_TRUE(label->isHidden());
}

// Full screen: the render area becomes a frameless window on top over the whole screen that
// holds the toolbar, and the call client is given its native window again after each switch.
TEST_F(DisplayPanelTest, FullScreenSwitchGivesTheRenderParentAgain)
{
    m_room->show();
    PanelShareView *view = m_panel->shareView();
    QWidget *bar = part<QWidget>("widBar");
    m_panel->slotChatroomEntered(nullptr);
    EXPECT_EQ(take(), QStringList{"render parent"});

    QPushButton *max = button("btnDesktopMax");
    EXPECT_FALSE(max->isEnabled());
    m_panel->CloseFullWindows(true);
    ASSERT_TRUE(max->isEnabled());
    int secondsAsked = -2;
    QObject::connect(m_panel, &DisplayPanel::sigNotifyFullScreenToWeb,
                     [&](bool, int &seconds) { secondsAsked = seconds, seconds = 42; });

    max->click();
    EXPECT_EQ(take(), (QStringList{"hide true", "render parent", "resize preview"}));
    EXPECT_EQ(secondsAsked, -1);
    EXPECT_EQ(m_panel->callSeconds(), 42);
    EXPECT_TRUE(view->isWindow());
    EXPECT_TRUE(view->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(view->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(bar->parentWidget(), view);
    EXPECT_EQ(bar->y(), 0);
    // No window manager here: the window covers the screen by the program's own placing, with
    // the toolbar at the middle of its top edge.
    ASSERT_TRUE(view->screen());
    EXPECT_EQ(view->geometry(), view->screen()->geometry());
    EXPECT_EQ(bar->x(), (view->width() - bar->width()) / 2);

    max->click();
    EXPECT_EQ(take(), (QStringList{"hide false", "render parent", "resize preview"}));
    EXPECT_EQ(view->parentWidget(), m_panel);
    EXPECT_EQ(view->geometry(), QRect(31, 127, 618, 472));
    EXPECT_EQ(bar->parentWidget(), m_panel);
    EXPECT_EQ(bar->geometry(), QRect(0, 606, 671, 39));
    EXPECT_EQ(part<QWidget>("widAudioV")->parentWidget(), m_panel);
    EXPECT_EQ(part<QWidget>("widAudioV")->pos(), QPoint(41, 503));

    // Not full screen: closing only disables the button.
    m_panel->CloseFullWindows(false);
    EXPECT_FALSE(max->isEnabled());
    EXPECT_TRUE(take().isEmpty());

    // Full screen closed by the room: button and window agree afterwards.
    m_panel->CloseFullWindows(true);
    max->click();
    take();
    m_panel->CloseFullWindows(false);
    EXPECT_EQ(take(), (QStringList{"hide false", "render parent", "resize preview"}));
    EXPECT_FALSE(max->isChecked());
    EXPECT_FALSE(max->isEnabled());
    EXPECT_FALSE(view->isWindow());
    m_panel->CloseFullWindows(true);
    max->click();
    EXPECT_TRUE(view->isWindow());
    EXPECT_EQ(take(), (QStringList{"hide true", "render parent", "resize preview"}));

    // The room goes while full screen: no window stays behind.
    m_panel->clearContent();
    EXPECT_FALSE(view->isWindow());
    EXPECT_FALSE(max->isChecked());
    const QStringList errors = xErrors();
    EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
}

// In full screen the toolbar slides up out of sight one pixel per tick when the mouse leaves
// its band and back down when it returns; it stays down while a pop-up is open. Leaving full
// screen, or switching quickly, leaves no slide running.
TEST_F(DisplayPanelTest, ToolbarSlidesInFullScreenAndNoTimerOutlivesASwitch)
{
    m_room->show();
    PanelShareView *view = m_panel->shareView();
    QWidget *bar = part<QWidget>("widBar");
    ManualTimer *fade = timer("toolBarFade");

    // Not full screen: a pointer moving over the view changes nothing, not even the focus;
    // a press gives the view the focus.
    QWidget *before = view->window()->focusWidget();
    view->slotAutoHideProcess(QPoint(5, 5));
    EXPECT_EQ(view->window()->focusWidget(), before);
    EXPECT_FALSE(fade->isActive());
    mouse(view, QEvent::MouseButtonPress, QPoint(5, 5));
    EXPECT_EQ(view->window()->focusWidget(), view);

    m_panel->CloseFullWindows(true);
    button("btnDesktopMax")->click();
    const int height = bar->height();
    auto slide = [&] {
        int ticks = 0;
        while (fade->isActive() && ticks < 1000) {
            fade->fire();
            ++ticks;
        }
        return ticks;
    };
    const QPoint outside(bar->x() + bar->width() / 2, height + 50);
    const QPoint inside(bar->x() + bar->width() / 2, 2);

    view->slotAutoHideProcess(outside);
    EXPECT_EQ(slide(), height);
    EXPECT_EQ(bar->y(), -height);
    view->slotAutoHideProcess(outside); // already hidden: nothing to do
    EXPECT_FALSE(fade->isActive());
    view->slotAutoHideProcess(inside);
    EXPECT_EQ(slide(), height);
    EXPECT_EQ(bar->y(), 0);

    // A pop-up open: the toolbar stays down.
    button("btnAudio")->click();
    EXPECT_FALSE(view->isAutoHideEnabled());
    view->slotAutoHideProcess(outside);
    slide();
    EXPECT_EQ(bar->y(), 0);
    button("btnAudio")->click();
    EXPECT_TRUE(view->isAutoHideEnabled());

    // A slide under way when full screen ends, and quick switches: no timer keeps running.
    view->slotAutoHideProcess(outside);
    fade->fire();
    ASSERT_TRUE(fade->isActive());
    for (int i = 0; i < 4; ++i)
        button("btnDesktopMax")->click();
    EXPECT_TRUE(view->isWindow());
    button("btnDesktopMax")->click();
    EXPECT_FALSE(view->isWindow());
    EXPECT_FALSE(fade->isActive());
    EXPECT_FALSE(timer("callClock")->isActive());
    EXPECT_EQ(bar->parentWidget(), m_panel);
    EXPECT_EQ(bar->pos(), QPoint(0, 606));
    const QStringList errors = xErrors();
    EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
}

// Clearing for the next room: the toolbar as at the start, the file list closed; also before
// any room.
TEST_F(DisplayPanelTest, ClearContentPutsTheToolbarBack)
{
    m_panel->clearContent();
    EXPECT_EQ(take(), QStringList{"files false"});

    for (const char *name : {"btnDesktopShare", "btnDesktopControl", "btnVideo", "btnAudio",
                             "btnVolume"})
        button(name)->click();
    button("btnwidAudioV")->setChecked(true);
    button("btnwidVolumeV")->setChecked(true);
    m_panel->CloseFullWindows(true);
    take();
    m_panel->clearContent();
    for (const char *name : {"btnDesktopShare", "btnDesktopControl", "btnVideo", "btnAudio",
                             "btnVolume", "btnwidAudioV", "btnwidVolumeV", "btnDesktopMax"})
        EXPECT_FALSE(button(name)->isChecked()) << name;
    EXPECT_TRUE(button("btnDesktopShare")->isEnabled());
    EXPECT_FALSE(button("btnDesktopControl")->isEnabled());
    EXPECT_FALSE(button("btnDesktopMax")->isEnabled());
    EXPECT_TRUE(button("btnShowLocalRenderer")->isHidden());
    EXPECT_TRUE(part<QWidget>("widAudioV")->isHidden());
    EXPECT_TRUE(part<QWidget>("widVolume")->isHidden());
    EXPECT_EQ(take().last(), "files false");
}

// The view reports each new size once, for the room model to lay the video windows out.
TEST_F(DisplayPanelTest, SharedViewReportsItsSizeOnce)
{
    PanelShareView *view = m_panel->shareView();
    QList<QSize> sizes;
    QObject::connect(view, &PanelShareView::sigPanelShareViewResize,
                     [&](const QSize &size) { sizes << size; });
    m_room->show();
    view->resize(600, 400);
    view->resize(600, 400);
    view->resize(618, 472);
    EXPECT_EQ(sizes, (QList<QSize>{QSize(618, 472), QSize(600, 400), QSize(618, 472)}));
}

TEST_F(DisplayPanelTest, NewFileMarkClearsWhenTheListIsOpened)
{
    QPushButton *files = button("btnFileShare");
    EXPECT_TRUE(files->styleSheet().contains("file-share_normal.png"));
    m_panel->markNewFile();
    EXPECT_TRUE(files->styleSheet().contains("file-share_new.png"));
    files->click();
    EXPECT_TRUE(files->styleSheet().contains("file-share_normal.png"));
    EXPECT_EQ(take(), QStringList{"files true"});
}

// The toolbar's images are in the resources at the paths the style sheets name.
TEST_F(DisplayPanelTest, ToolbarImagesExist)
{
    QStringList sheets;
    for (const char *name : {"btnVolume", "btnAudio", "btnFileShare"})
        sheets << button(name)->styleSheet();
    button("btnwidVolumeV")->setChecked(true);
    button("btnwidAudioV")->setChecked(true);
    m_panel->markNewFile();
    for (const char *name : {"btnVolume", "btnAudio", "btnFileShare"})
        sheets << button(name)->styleSheet();
    const QRegularExpression url("url\\(([^)]*)\\)");
    int images = 0;
    for (const QString &sheet : sheets) {
        auto it = url.globalMatch(sheet);
        while (it.hasNext()) {
            const QString path = it.next().captured(1);
            EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
            ++images;
        }
    }
    EXPECT_EQ(images, 18);
}

} // namespace
