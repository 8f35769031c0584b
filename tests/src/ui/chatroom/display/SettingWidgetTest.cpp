#include "DisplayTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>

namespace {

// The settings window of the panel, with its signals written into |said|.
class SettingWidgetTest : public DisplayPanelTest
{
public:
    void SetUp() override
    {
        DisplayPanelTest::SetUp();
        m_settings = m_panel->settingWidget();
        SettingWidget *s = m_settings;
        QObject::connect(s, &SettingWidget::sigSetVideoDevice,
                         [this](const QString &name) { said << "camera " + name; });
        QObject::connect(s, &SettingWidget::sigSetAudioInputDevice,
                         [this](const QString &name) { said << "microphone " + name; });
        QObject::connect(s, &SettingWidget::sigSetAudioOutputDevice,
                         [this](const QString &name) { said << "speaker " + name; });
        QObject::connect(s, &SettingWidget::sigSetDesktopViewScale,
                         [this](bool fit) { said << QString("scaled %1").arg(fit); });
        QObject::connect(s, &SettingWidget::sigSetAllowRemoteCopy,
                         [this](bool allowed) { said << QString("copy %1").arg(allowed); });
    }
    QComboBox *combo(const char *name) const { return m_settings->findChild<QComboBox *>(name); }
    // The device lists as the room model hands them over.
    void fill(const QStringList &cameras)
    {
        m_panel->setVideoDevices(!cameras.isEmpty(), cameras);
        m_panel->setAudioInputDevices(true, {"mic A", "mic B"});
        m_panel->setAudioOutputDevices(true, {"out A", "out B"});
    }

    SettingWidget *m_settings = nullptr;
};

// Filling never reports a choice; the user's choices are reported only while the window is
// shown; a refill keeps the chosen camera without reporting it again.
TEST_F(SettingWidgetTest, DeviceChoicesAreReportedOnlyWhileShown)
{
    fill({"cam A", "cam B"});
    combo("cbVideoDevices")->setCurrentIndex(1);
    EXPECT_TRUE(take().isEmpty());

    button("btnSetting")->click();
    EXPECT_EQ(take(), (QStringList{"get microphones", "get cameras", "get speakers"}));
    fill({"cam A", "cam B"});
    EXPECT_TRUE(take().isEmpty());
    EXPECT_FALSE(m_settings->isHidden());
    // Filling blocked the lists again; showing lets them report.
    button("btnSetting")->click();
    take();
    combo("cbVideoDevices")->setCurrentIndex(1);
    combo("cbAudioInputDevices")->setCurrentIndex(1);
    combo("cbAudioOutputDevices")->setCurrentIndex(1);
    EXPECT_EQ(take(), (QStringList{"camera cam B", "microphone mic B", "speaker out B"}));

    fill({"cam C", "cam B", "cam A"});
    EXPECT_EQ(combo("cbVideoDevices")->currentText(), "cam B");
    button("btnSetting")->click();
    take();
    EXPECT_EQ(combo("cbVideoDevices")->currentText(), "cam B");

    // Closed: nothing is reported, also not by a refill.
    m_settings->findChild<QPushButton *>("btnSettingClose")->click();
    EXPECT_TRUE(m_settings->isHidden());
    fill({"cam A", "cam B"});
    combo("cbVideoDevices")->setCurrentIndex(0);
    combo("cbAudioInputDevices")->setCurrentIndex(0);
    EXPECT_TRUE(take().isEmpty());

    // No camera: the list says so, and that entry is never a device.
    fill({});
    button("btnSetting")->click();
    take();
    EXPECT_EQ(combo("cbVideoDevices")->currentText(), "未检测到设备");
    m_settings->slotCBVideoDevicesIndexChanged(0);
    EXPECT_TRUE(take().isEmpty());
}

// The two choices of the window: stored at once (a fresh settings store reads them), reported
// at once, and shown by the next window.
TEST_F(SettingWidgetTest, ScaleAndCopyChoicesAreStoredAndReported)
{
    const struct {
        const char *name;
        const char *off; // the button that turns the choice off
        const char *on;
        bool (VelmarConfig::*stored)();
        const char *report;
    } choices[] = {
        {"view scale", "rbOriginal", "rbAuto", &VelmarConfig::isDesktopViewSelfAdaptionScale,
         "scaled"},
        {"remote copy", "chbCV", "chbCV", &VelmarConfig::isAllowRemoteCopy, "copy"},
    };
    for (const auto &c : choices) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto *off = m_settings->findChild<QAbstractButton *>(c.off);
        auto *on = m_settings->findChild<QAbstractButton *>(c.on);
        EXPECT_TRUE(on->isChecked());
        EXPECT_TRUE((loadConfig().get()->*c.stored)());

        off->click();
        EXPECT_EQ(take(), QStringList{QString(c.report) + " 0"});
        EXPECT_FALSE((loadConfig().get()->*c.stored)());
        SetUp();
        EXPECT_FALSE(m_settings->findChild<QAbstractButton *>(c.on)->isChecked());

        m_settings->findChild<QAbstractButton *>(c.on)->click();
        EXPECT_EQ(take(), QStringList{QString(c.report) + " 1"});
        EXPECT_TRUE((loadConfig().get()->*c.stored)());
    }
}

TEST_F(SettingWidgetTest, DraggedWindowMovesAndIsOpaqueAfterwards)
{
    m_room->show();
    button("btnSetting")->click();
    const QPoint start = m_settings->pos();
    EXPECT_EQ(start, QPoint(998 / 4, 715 / 4));
    mouse(m_settings, QEvent::MouseButtonPress, QPoint(20, 10));
    mouse(m_settings, QEvent::MouseMove, QPoint(50, 30));
    EXPECT_EQ(m_settings->pos(), start + QPoint(30, 20));
    mouse(m_settings, QEvent::MouseButtonRelease, QPoint(20, 10));
    EXPECT_EQ(m_settings->windowOpacity(), 1.0);
}

} // namespace
