#ifndef TESTS_SRC_UI_CHATROOM_DISPLAY_DISPLAYTESTSUPPORT_H
#define TESTS_SRC_UI_CHATROOM_DISPLAY_DISPLAYTESTSUPPORT_H

#include "model/VelmarConfig.h"
#include "src/ui/ManualUiTimers.h"
#include "src/ui/WidgetTestSupport.h"
#include "ui/chatroom/DisplayPanel.h"
#include "ui/chatroom/PanelShareView.h"
#include "ui/chatroom/SettingWidget.h"

#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A display panel in a room window of its own, over settings in a fresh data folder and timers
// that the test fires. Everything the panel tells the member model, the room model and the
// other panels is written into |said|, one line per signal.
class DisplayPanelTest : public WidgetTest
{
public:
    void SetUp() override
    {
        WidgetTest::SetUp();
        xErrors();
        said.clear();
        ASSERT_TRUE(m_dir.isValid());
        m_config = loadConfig();
        m_room = std::make_unique<QWidget>();
        m_room->resize(998, 715);
        m_panel = new DisplayPanel(m_room.get(), m_config.get(), &m_timers);
        record();
    }

    std::unique_ptr<VelmarConfig> loadConfig() const
    {
        auto config = std::make_unique<VelmarConfig>(m_dir.path() + "/");
        config->loadConfig();
        return config;
    }

    // Finds children also while the render area is a window of its own.
    template <class T>
    T *part(const char *name) const
    {
        T *found = m_panel->findChild<T *>(name);
        return found ? found : m_panel->shareView()->findChild<T *>(name);
    }
    QPushButton *button(const char *name) const { return part<QPushButton>(name); }
    ManualTimer *timer(const char *name) const { return m_timers[name]; }
    // The X errors that Qt reported since the last call, once the X server has answered
    // what was sent until now (a window moved between windows that no longer exist, ...).
    static QStringList xErrors()
    {
        static QStringList errors;
        static bool installed = false;
        if (!installed) {
            installed = true;
            static QtMessageHandler previous = qInstallMessageHandler(
                [](QtMsgType type, const QMessageLogContext &context, const QString &text) {
                    if (text.contains("XCB error"))
                        errors << text;
                    previous(type, context, text);
                });
        }
        // A round trip: the server answers requests in order, errors included.
        QWidget probe;
        probe.winId();
        QCoreApplication::processEvents();
        const QStringList seen = errors;
        errors.clear();
        return seen;
    }
    QStringList take()
    {
        const QStringList lines = said;
        said.clear();
        return lines;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<VelmarConfig> m_config;
    ManualUiTimerFactory m_timers;
    std::unique_ptr<QWidget> m_room;
    DisplayPanel *m_panel = nullptr;
    QStringList said;

private:
    void record()
    {
        DisplayPanel *p = m_panel;
        auto line = [this](const QString &what, auto value) {
            said << what + " " + QVariant(value).toString();
        };
        QObject::connect(p, &DisplayPanel::sigTurnVideoOn, [=](bool on) { line("video", on); });
        QObject::connect(p, &DisplayPanel::sigTurnAudioOn, [=](bool on) { line("audio", on); });
        QObject::connect(p, &DisplayPanel::sigTurnDesktopShareOn,
                         [=](bool on) { line("share", on); });
        QObject::connect(p, &DisplayPanel::sigTurnDesktopControlOn,
                         [=](bool on) { line("control", on); });
        QObject::connect(p, &DisplayPanel::sigSetVolume, [=](int v) { line("volume", v); });
        QObject::connect(p, &DisplayPanel::sigSetInputVolume, [=](int v) { line("input", v); });
        QObject::connect(p, &DisplayPanel::sigSetLocalShow, [=](bool on) { line("local", on); });
        QObject::connect(p, &DisplayPanel::sigGetVideoDevice, [=] { said << "get cameras"; });
        QObject::connect(p, &DisplayPanel::sigGetAudioInputDevice,
                         [=] { said << "get microphones"; });
        QObject::connect(p, &DisplayPanel::sigGetAudioOutputDevice,
                         [=] { said << "get speakers"; });
        QObject::connect(p, &DisplayPanel::sigNotifyStateChanged,
                         [=](const QString &text) { said << "notice " + text; });
        QObject::connect(p, &DisplayPanel::sigBtnFileShareClicked,
                         [=](bool show) { line("files", show); });
        QObject::connect(p, &DisplayPanel::sigHideVelmar, [=](bool full) { line("hide", full); });
        QObject::connect(p, &DisplayPanel::sigSetRenderParent, [=](quint64 id) {
            said << (id == quint64(p->shareView()->winId()) ? "render parent"
                                                             : "render parent of another window");
        });
        QObject::connect(p, &DisplayPanel::sigResizeLocalPreview, [=] { said << "resize preview"; });
    }
};

#endif
