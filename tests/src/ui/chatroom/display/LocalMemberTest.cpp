// Kit headers first: Qt's keyword macros would break them.
#include "src/model/RecordingKit.h"

#include "DisplayTestSupport.h"

#include "model/ChatroomMe.h"
#include "platform/GuiHandOver.h"
#include "model/MemberAccessList.h"

#include <QCheckBox>
#include <QSlider>

#include <string>
#include <vector>

namespace {

// The panel over a real local member model, whose calls only record what they are asked.
class LocalMemberTest : public DisplayPanelTest
{
public:
    ChatroomMe *makeMe()
    {
        m_mes.push_back(std::make_unique<ChatroomMe>("user65", m_kit.parts(), &m_handOver,
                                                     &m_access, nullptr));
        return m_mes.back().get();
    }
    std::vector<std::string> calls() const { return m_kit.calls()->record(); }

    RecordingKit m_kit;
    GuiHandOver m_handOver;
    MemberAccessList m_access;
    std::vector<std::unique_ptr<ChatroomMe>> m_mes;
};

TEST_F(LocalMemberTest, ToolbarDrivesTheEnteredMemberUntilTheRoomIsCleared)
{
    ChatroomMe *me = makeMe();
    m_panel->slotChatroomEntered(me);
    EXPECT_EQ(take(), QStringList{"render parent"});

    button("btnVideo")->click();
    button("btnwidAudioV")->setChecked(true);
    part<QSlider>("slWidVolume")->setValue(50);
    button("btnShowLocalRenderer")->click();
    EXPECT_EQ(calls(), (std::vector<std::string>{"mute 1", "capture 1", "preview 1", "mic 100",
                                                  "mute 0", "speaker 50"}));
    EXPECT_TRUE(me->videoOn());
    EXPECT_TRUE(me->audioOn());

    // A peer shares: the local share button is disabled.
    me->slotMeDesktopMuteStateChange("user66", false, true);
    EXPECT_FALSE(button("btnDesktopShare")->isEnabled());
    me->slotMeDesktopMuteStateChange("user66", true, false);
    EXPECT_TRUE(button("btnDesktopShare")->isEnabled());

    // Sharing stops the video first; sharing that cannot start (no desktop here) puts the
    // button back off.
    button("btnDesktopShare")->click();
    EXPECT_FALSE(me->videoOn());
    QCoreApplication::processEvents();
    EXPECT_FALSE(me->sharing());
    EXPECT_FALSE(button("btnDesktopShare")->isChecked());
    EXPECT_FALSE(button("btnDesktopControl")->isEnabled());

    // After the room is cleared the buttons reach no model.
    const std::vector<std::string> before = calls();
    m_panel->clearContent();
    button("btnVideo")->click();
    part<QSlider>("slWidVolume")->setValue(70);
    EXPECT_EQ(calls(), before);
    EXPECT_FALSE(me->videoOn());

    // The next room's member is driven, the old one no longer.
    ChatroomMe *next = makeMe();
    m_panel->slotChatroomEntered(next);
    button("btnVideo")->click();
    EXPECT_FALSE(next->videoOn());
    button("btnVideo")->click();
    EXPECT_TRUE(next->videoOn());
    EXPECT_FALSE(me->videoOn());
}

// The copy check box: read from the settings on entering, and applied to the member at once.
TEST_F(LocalMemberTest, RemoteCopySettingReachesTheMember)
{
    m_config->setAllowRemoteCopy(false);
    SetUp(); // a new panel over the stored setting
    auto *box = m_panel->settingWidget()->findChild<QCheckBox *>("chbCV");
    EXPECT_FALSE(box->isChecked());

    ChatroomMe *me = makeMe();
    EXPECT_TRUE(me->allowRemoteCopy());
    m_panel->slotChatroomEntered(me);
    EXPECT_FALSE(me->allowRemoteCopy());
    box->click();
    EXPECT_TRUE(me->allowRemoteCopy());
    EXPECT_TRUE(loadConfig()->isAllowRemoteCopy());
    box->click();
    EXPECT_FALSE(me->allowRemoteCopy());
}

} // namespace
