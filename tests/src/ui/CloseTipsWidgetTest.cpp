/*
 * Drives the close-choice dialog against real settings files. Each test has store() write an ini
 * text into a fresh folder and load it, builds the dialog on that config, and works the dialog
 * through child widgets looked up by object name. Results are read from the exit signal, the
 * window state and the same ini file, reopened with QSettings. Each config is declared before its
 * dialog, so it is destroyed after it.
 */
#include "ui/CloseTipsWidget.h"

#include "model/VelmarConfig.h"

#include "WidgetTestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace {

class CloseTipsWidgetTest : public WidgetTest
{
protected:
    // A settings store whose file holds the given lines, in a data folder of its own (Qt's
    // settings cache would not notice a rewrite within the same millisecond).
    std::unique_ptr<VelmarConfig> store(const QByteArray &ini)
    {
        // The counter rises before use, so a test's first store lands in folder "1" and the next
        // in "2". From here on settingsFile() names the newest store only.
        m_folder = m_dir.path() + "/" + QString::number(++m_count);
        QDir().mkpath(m_folder + "/Config");
        QFile file(settingsFile());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(ini);
        // Closing flushes the buffered bytes; loadConfig() below must find the complete text on
        // disk.
        file.close();
        std::unique_ptr<VelmarConfig> config(new VelmarConfig(m_folder + "/"));
        config->loadConfig();
        return config;
    }
    QString settingsFile() const { return m_folder + "/Config/velconfig.ini"; }
    template <typename T>
    static T *child(CloseTipsWidget &w, const char *name)
    {
        // findChild returns null unless a descendant has both this object name and this type. Most
        // callers dereference the result at once, so the names and types used in the tests must
        // match the dialog.
        return w.findChild<T *>(name);
    }

    QTemporaryDir m_dir;
    QString m_folder;
    int m_count = 0;
};

TEST_F(CloseTipsWidgetTest, TheStoredChoiceIsSelected)
{
    // The last row has no stored key at all: the dialog must then preselect exit.
    const struct {
        QByteArray ini;
        bool exit;
    } cases[] = {
        {"[CloseTips]\nIsExit=false\n", false},
        {"[CloseTips]\nIsExit=true\n", true},
        {"", true},
    };
    for (const auto &c : cases) {
        auto config = store(c.ini);
        CloseTipsWidget w(config.get());
        EXPECT_EQ(child<QRadioButton>(w, "rbtnExit")->isChecked(), c.exit) << c.ini.constData();
        EXPECT_EQ(child<QRadioButton>(w, "rbtnMin")->isChecked(), !c.exit) << c.ini.constData();
    }
}

TEST_F(CloseTipsWidgetTest, ConfirmStoresTheChoiceHidesAndAnnounces)
{
    const struct {
        const char *button;
        bool exit;
    } cases[] = {{"rbtnMin", false}, {"rbtnExit", true}};
    for (const auto &c : cases) {
        // IsShow starts as false, so the true read back at the end can only come from the confirm
        // step.
        auto config = store("[CloseTips]\nIsShow=false\n");
        CloseTipsWidget w(config.get());
        std::vector<std::pair<bool, bool>> announced;
        QObject::connect(&w, &CloseTipsWidget::sigExitApp, [&](bool exit, bool showNextTime) {
            announced.emplace_back(exit, showNextTime);
        });
        w.show();
        // A child counts as visible only once its window is shown, so this check means something
        // only after show().
        EXPECT_FALSE(child<QCheckBox>(w, "cbTips")->isVisible());
        child<QRadioButton>(w, c.button)->click();
        child<QPushButton>(w, "btnConfirm")->click();

        EXPECT_FALSE(w.isVisible());
        // Fatal on purpose: the next line indexes the first entry.
        ASSERT_EQ(announced.size(), 1u);
        EXPECT_EQ(announced[0], std::make_pair(c.exit, true));
        QSettings settings(settingsFile(), QSettings::IniFormat);
        EXPECT_EQ(settings.value("CloseTips/IsExit").toBool(), c.exit) << c.button;
        EXPECT_TRUE(settings.value("CloseTips/IsShow").toBool()) << c.button;
    }
}

TEST_F(CloseTipsWidgetTest, CloseAndCancelOnlyHide)
{
    for (const char *button : {"btnTipsClose", "btnCancel"}) {
        // The stored false and the click on rbtnExit below disagree, so a button that saved the
        // choice would turn the file's value to true and be noticed.
        auto config = store("[CloseTips]\nIsExit=false\n");
        CloseTipsWidget w(config.get());
        int announced = 0;
        QObject::connect(&w, &CloseTipsWidget::sigExitApp, [&] { ++announced; });
        w.show();
        child<QRadioButton>(w, "rbtnExit")->click();
        child<QPushButton>(w, button)->click();
        EXPECT_FALSE(w.isVisible()) << button;
        EXPECT_EQ(announced, 0) << button;
        QSettings settings(settingsFile(), QSettings::IniFormat);
        // Compared as text because a missing key would also read as false through toBool(), while
        // as text it is empty and fails.
        EXPECT_EQ(settings.value("CloseTips/IsExit").toString(), "false") << button;
    }
}

TEST_F(CloseTipsWidgetTest, LayoutAndTexts)
{
    auto config = store("");
    CloseTipsWidget w(config.get());
    EXPECT_EQ(w.windowTitle(), "CloseTipsWidget");
    EXPECT_EQ(w.size(), QSize(320, 160));
    EXPECT_EQ(w.windowModality(), Qt::ApplicationModal);
    // The mask strips the hint flags. Equality is needed because Qt's window types share bits, so
    // a plain bit test would also accept other types.
    EXPECT_EQ(w.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    const struct {
        const char *name;
        QRect geometry;
        QString text;
    } children[] = {
        {"widCloseTips", QRect(0, 0, 320, 160), QString()},
        {"btnTipsClose", QRect(290, 0, 28, 28), QString()},
        {"label", QRect(20, 40, 61, 16), "关闭窗口时"},
        {"rbtnMin", QRect(34, 80, 101, 20), "最小化到托盘"},
        {"rbtnExit", QRect(186, 80, 81, 16), "退出程序"},
        {"cbTips", QRect(10, 136, 151, 16), "下次不显示提示框"},
        {"btnConfirm", QRect(180, 130, 64, 26), QString()},
        {"btnCancel", QRect(250, 130, 64, 26), QString()},
    };
    for (const auto &c : children) {
        // Looking up as QWidget matches a child of whatever widget class, so one loop covers
        // labels, buttons and containers.
        QWidget *widget = child<QWidget>(w, c.name);
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
        // A widget without a text property yields an invalid QVariant. It is mapped to an empty
        // string, so such a widget and a button with no caption both match QString() in the table.
        const QVariant text = widget->property("text");
        EXPECT_EQ(text.isValid() ? text.toString() : QString(), c.text) << c.name;
    }
}

TEST_F(CloseTipsWidgetTest, DraggingMovesByThePointersTravel)
{
    auto config = store("");
    CloseTipsWidget w(config.get());
    w.move(200, 200);
    w.show();
    // Taken once, in global coordinates, before the window moves; mapping the same local point
    // again later would give a shifted result.
    const QPoint grab = w.mapToGlobal(QPoint(100, 20));
    mouseAtGlobal(&w, QEvent::MouseButtonPress, grab);
    mouseAtGlobal(&w, QEvent::MouseMove, grab + QPoint(-20, 15));
    mouseAtGlobal(&w, QEvent::MouseMove, grab + QPoint(-50, 35));
    // Both moves are measured from the grab point: 200 - 50 = 150 and 200 + 35 = 235. Adding the
    // two offsets up would give (130, 250) instead.
    EXPECT_EQ(w.pos(), QPoint(150, 235));
    mouseAtGlobal(&w, QEvent::MouseButtonRelease, grab + QPoint(-50, 35));
    // Back at the grab point after the release: a drag still in progress would return the window
    // to (200, 200).
    mouseAtGlobal(&w, QEvent::MouseMove, grab);
    EXPECT_EQ(w.pos(), QPoint(150, 235));
}

} // namespace
