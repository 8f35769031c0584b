#ifndef TESTS_SRC_UI_CHATROOM_SETTINGS_ROOMWINDOW_H
#define TESTS_SRC_UI_CHATROOM_SETTINGS_ROOMWINDOW_H

// Kit headers first (through RoomClient.h): Qt's keyword macros would break them.
#include "tests/src/model/RoomClient.h"

#include "controller/JingleGlue.h"
#include "model/VelmarConfig.h"
#include "src/ui/WidgetTestSupport.h"
#include "ui/chatroom/Chatroom.h"
#include "ui/chatroom/DesktopViewWindowFactory.h"
#include "ui/chatroom/DisplayPanel.h"
#include "ui/chatroom/PanelShareView.h"
#include "ui/chatroom/SettingWidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

// The texts of a list's items.
inline QStringList items(QComboBox *box)
{
    QStringList list;
    for (int i = 0; i < box->count(); ++i)
        list << box->itemText(i);
    return list;
}

// A room window of the program (its panels, settings window and wiring) over a room of the
// testbed: settings in a fresh data folder, its desktop views in its shared view as the
// program makes them. A device choice that fails would open a modal box; it is closed at
// once and counted.
class RoomWindow
{
public:
    RoomWindow()
    {
        const QString data = m_dir.path() + "/";
        config = std::make_unique<VelmarConfig>(data);
        config->loadConfig();
        m_glue = std::make_unique<JingleGlue>(config.get(), data);
        WindowServices services;
        services.config = config.get();
        services.glue = m_glue.get();
        window = std::make_unique<Chatroom>(services);
        views = std::make_unique<DesktopViewWindowFactory>(window->panelShareView(), nullptr,
                                                           config.get());
        m_boxCloser.setInterval(50);
        QObject::connect(&m_boxCloser, &QTimer::timeout, [this] {
            if (QWidget *box = QApplication::activeModalWidget()) {
                ++failureBoxes;
                box->close();
            }
        });
        m_boxCloser.start();
        QObject::connect(settings(), &SettingWidget::sigSetVideoDevice,
                         [this](const QString &n) { choices << "camera " + n; });
        QObject::connect(settings(), &SettingWidget::sigSetAudioInputDevice,
                         [this](const QString &n) { choices << "microphone " + n; });
        QObject::connect(settings(), &SettingWidget::sigSetAudioOutputDevice,
                         [this](const QString &n) { choices << "speaker " + n; });
    }
    ~RoomWindow()
    {
        window.reset();
        m_glue->shutdown();
    }

    // Attaches the window to the client's room once it is made.
    void serve(RoomClient *client)
    {
        client->configure = [this](RoomOptions &o) { o.views = views.get(); };
        client->made = [this](ChatroomImpl *room) { window->attachRoom(room); };
    }
    DisplayPanel *display() const { return window->displayPanel(); }
    SettingWidget *settings() const { return display()->settingWidget(); }
    QComboBox *list(const char *name) const { return settings()->findChild<QComboBox *>(name); }
    QAbstractButton *button(const char *name) const
    {
        return settings()->findChild<QAbstractButton *>(name);
    }
    // The settings button of the call toolbar: the lists are filled anew, and the window shown.
    void openSettings() { display()->findChild<QPushButton *>("btnSetting")->click(); }
    std::unique_ptr<VelmarConfig> freshConfig() const
    {
        auto fresh = std::make_unique<VelmarConfig>(m_dir.path() + "/");
        fresh->loadConfig();
        return fresh;
    }

    std::unique_ptr<VelmarConfig> config;
    std::unique_ptr<Chatroom> window;
    std::unique_ptr<DesktopViewWindowFactory> views;
    QStringList choices; // the device choices the settings window reported
    int failureBoxes = 0;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<JingleGlue> m_glue;
    QTimer m_boxCloser;
};

class RoomSettingsTest : public WidgetTest
{
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        REQUIRE_TESTBED(m_info);
    }

    static QString freshRoom(const char *kind)
    {
        return QString("settings-%1-%2-%3")
            .arg(kind)
            .arg(QDateTime::currentMSecsSinceEpoch())
            .arg(QCoreApplication::applicationPid());
    }

    testing_support::TestbedInfo m_info;
};

#endif
