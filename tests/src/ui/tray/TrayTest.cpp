// Kit headers first (through the controller's test support): Qt's keyword macros would
// break them.
#include "src/controller/GlueTestSupport.h"

#include "controller/JingleGlue.h"
#include "model/VelmarConfig.h"
#include "platform/PrivateXServer.h"
#include "platform/Process.h"
#include "src/ui/home/HomeTestSupport.h"
#include "ui/Velmar.h"

#include <QApplication>
#include <QScreen>
#include <QDir>
#include <QFile>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The private X server of this process (see main), on which trayer may run.
PrivateXServer *g_xvfb = nullptr;

// The main window on a private X server without a window manager, with or without a tray.
// Its controller points at a port that answers nothing: no login is needed here.
class TrayTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_xvfb);
        ASSERT_TRUE(m_dir.isValid());
        m_dataFolder = m_dir.path() + "/";
        QDir().mkpath(m_dataFolder + "Config");
        m_config.reset(new VelmarConfig(m_dataFolder));
        m_config->loadConfig();
        m_glue.reset(new JingleGlue(m_config.get(), m_dataFolder));
        ASSERT_TRUE(m_silent.listen(QHostAddress::LocalHost));
        m_glue->setXmppServer("127.0.0.1", m_silent.serverPort());
    }

    void TearDown() override
    {
        m_window.reset();
        stopTrayer();
        if (m_glue)
            m_glue->shutdown();
        rtc::LogEntry::ResetForTesting();
    }

    void startTrayer()
    {
        m_trayer.reset(new Process("trayer", {"--edge", "top", "--align", "right", "--widthtype",
                                              "pixel", "--width", "64", "--heighttype", "pixel",
                                              "--height", "32", "--SetDockType", "false"}));
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        m_trayer->setStandardIoHandles(-1, devNull, devNull);
        try {
            m_trayer->start();
        } catch (const std::exception &e) {
            ::close(devNull);
            FAIL() << e.what();
        }
        ::close(devNull);
    }

    void stopTrayer()
    {
        if (m_trayer && m_trayer->getProcessId() > 0) {
            ::kill(m_trayer->getProcessId(), SIGTERM);
            m_trayer->waitForExit();
        }
        m_trayer.reset();
    }

    Velmar *makeWindow()
    {
        WindowServices s;
        s.config = m_config.get();
        s.glue = m_glue.get();
        s.timers = &m_timers;
        s.opener = &m_opener;
        s.pagesFolder = WindowServices::defaultPagesFolder();
        m_window.reset(new Velmar(s, nullptr));
        EXPECT_TRUE(m_window->init());
        m_window->show();
        EXPECT_TRUE(waitFor([&] { return m_window->isVisible(); }));
        return m_window.get();
    }

    QTemporaryDir m_dir;
    QString m_dataFolder;
    std::unique_ptr<VelmarConfig> m_config;
    std::unique_ptr<JingleGlue> m_glue;
    QTcpServer m_silent;
    ManualUiTimerFactory m_timers;
    RecordingOpener m_opener;
    std::unique_ptr<Process> m_trayer;
    std::unique_ptr<Velmar> m_window;
};

TEST_F(TrayTest, WithATrayClickingTheIconShowsTheHiddenWindow)
{
    startTrayer();
    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        << "trayer offered no tray";
    Velmar *window = makeWindow();
    // The icon docks into the tray at the screen's top right corner (until then it sits at
    // the origin).
    const int right = QApplication::primaryScreen()->geometry().right();
    ASSERT_TRUE(waitFor([&] {
        const QRect icon = window->trayIcon()->geometry();
        return !icon.isEmpty() && icon.right() > right - 64;
    })) << "the icon never docked";

    // Closing with the stored choice "tray": hidden, not minimized.
    window->slotExitApp(false, false);
    EXPECT_TRUE(window->isHiddenToTray());
    EXPECT_FALSE(window->isVisible());

    // A click on the docked icon, as the user makes it.
    const QPoint centre = window->trayIcon()->geometry().center();
    Display *display = XOpenDisplay(g_xvfb->name().c_str());
    ASSERT_NE(display, nullptr);
    XTestFakeMotionEvent(display, 0, centre.x(), centre.y(), CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    const bool shown = waitFor([&] { return window->isVisible(); });
    XCloseDisplay(display);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(window->isHiddenToTray());
    EXPECT_FALSE(window->isMinimized());
}

TEST_F(TrayTest, WithoutATrayHidingMinimizes)
{
    ASSERT_TRUE(waitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));
    Velmar *window = makeWindow();
    window->slotExitApp(false, false);
    // A hidden window could never come back: it is only minimized.
    EXPECT_TRUE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    window->slotShowNormal();
    EXPECT_FALSE(window->isMinimized());
}

} // namespace

// A private X server and private XDG folders for the whole process, before the application
// exists (Qt binds to one display).
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    PrivateXServer xvfb;
    const std::string error = xvfb.start();
    if (!error.empty()) {
        fprintf(stderr, "no private X server: %s\n", error.c_str());
        return velmar_test_support::skipAllowed() ? 0 : 1;
    }
    g_xvfb = &xvfb;
    QTemporaryDir xdg;
    for (const char *name : {"data", "config", "runtime"})
        QDir().mkpath(xdg.path() + "/" + name);
    QFile::setPermissions(xdg.path() + "/runtime",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_DATA_HOME", (xdg.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (xdg.path() + "/config").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (xdg.path() + "/runtime").toUtf8());
    qputenv("DISPLAY", QByteArray::fromStdString(xvfb.name()));
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
