/*
 * Builds the parts of a local desktop, then runs the loop that sends updates. Screen changes,
 * peers' requests and a stop all raise the same event; the loop wakes on it and runs one
 * sendUpdate() pass unless it is to stop. Construction first checks the X display and starts the
 * thread last, and destruction stops the thread before it releases the parts that the thread uses.
 */
#include "DesktopWinImpl.h"

#include <cstdlib>
#include <vector>

#include "platform/WinEnvironment.h"
#include "platform/WindowsDisplays.h"
#include "platform/XConnection.h"
#include "rfb/common/Exception.h"
#include "rfb/common/Utf8Codec.h"

#include "WindowsInputBlocker.h"
#include "WindowsUserInput.h"
#include "ThreadName.h"
#include "UpdateHandlerImpl.h"

void DesktopWinImpl::checkXSession(const std::string &displayName)
{
  const char *display = getenv("DISPLAY");
  const char *wayland = getenv("WAYLAND_DISPLAY");
  // An empty DISPLAY counts as unset. A display name given by the caller makes the variable
  // irrelevant: ":1" passes this test even without DISPLAY.
  const bool noDisplay = displayName.empty() && (display == nullptr || *display == '\0');
  if (noDisplay) {
    if (wayland != nullptr && *wayland != '\0') {
      throw Exception(L"Desktop sharing needs an X11 session: this is a Wayland session "
                      L"without an X server (DISPLAY is not set)");
    }
    throw Exception(L"Desktop sharing needs an X11 session: DISPLAY is not set");
  }
  try {
    // The connection is opened only to learn whether it can be; it is destroyed at the end of the
    // block.
    XConnection probe(displayName);
  } catch (const std::exception &e) {
    std::wstring text = L"Desktop sharing needs an X11 session: ";
    text += Utf8Codec::toWide(e.what());
    if (wayland != nullptr && *wayland != '\0') {
      text += L" (this is a Wayland session and its X server cannot be reached)";
    }
    throw Exception(text.c_str());
  }
}

DesktopWinImpl::DesktopWinImpl(ClipboardListener *extClipListener,
                               UpdateSendingListener *extUpdSendingListener,
                               AbnormDeskTermListener *extDeskTermListener, LogWriter *log,
                               const std::string &displayName)
  : DesktopBaseImpl(extClipListener, extUpdSendingListener, extDeskTermListener, log),
    m_displayName(displayName), m_deskFactory(displayName), m_deskConf(nullptr), m_log(log)
{
  m_log->info(L"Creating DesktopWinImpl");
  try {
    // Comes before the parts that need the display, so a missing X server is reported with its
    // reason.
    checkXSession(m_displayName);
    logEnvironment();
    m_updateHandler = new UpdateHandlerImpl(this, &m_deskFactory, m_log);
    m_userInput = new WindowsUserInput(this, false, m_log, m_displayName);
    m_deskConf = new DesktopConfigLocal(new WindowsInputBlocker(m_log, m_displayName));
    reloadSettings();
    // Has to be last: a pass of the thread uses the update handler, which must exist by then.
    resume();
  } catch (const Exception &e) {
    m_log->error(L"exception during DesktopWinImpl creaion: %s", e.getMessage());
    // The destructor does not run when a constructor throws, so the parts made so far are released
    // here. Those not yet made are still null, which delete ignores.
    freeResource();
    throw;
  }
}

DesktopWinImpl::~DesktopWinImpl()
{
  m_log->info(L"Deleting DesktopWinImpl");
  // The thread has to be asked to stop and then waited for before anything is freed, because a
  // running pass still uses the update handler.
  terminate();
  wait();
  freeResource();
  m_log->info(L"DesktopWinImpl deleted");
}

void DesktopWinImpl::freeResource()
{
  delete m_updateHandler;
  m_updateHandler = nullptr;
  delete m_deskConf;
  m_deskConf = nullptr;
  delete m_userInput;
  m_userInput = nullptr;
}

void DesktopWinImpl::logEnvironment()
{
  // This query serves the log alone, so its failure is just logged. A failure to list the displays
  // below is rethrown as Exception and ends the construction.
  try {
    m_log->debug(WinEnvironment::isAeroOn(m_displayName) ? L"The Aero is On" : L"The Aero is Off");
  } catch (const std::exception &e) {
    m_log->error(L"Can't get information for the Aero: %s", Utf8Codec::toWide(e.what()).c_str());
  }
  std::vector<ScreenRect> displays;
  try {
    WindowsDisplays(m_displayName).getDisplaysCoords(&displays);
  } catch (const std::exception &e) {
    throw Exception(Utf8Codec::toWide(e.what()).c_str());
  }
  m_log->debug(L"The console desktop has %d displays", static_cast<int>(displays.size()));
  for (size_t i = 0; i < displays.size(); i++) {
    const ScreenRect &r = displays[i];
    m_log->debug(L"Display %d placed at the %d, %d, %dx%d coordinates", static_cast<int>(i + 1),
                 r.left, r.top, r.width(), r.height());
  }
}

void DesktopWinImpl::reloadSettings()
{
  m_log->info(L"reload DesktopWinImpl configuration");
  m_deskConf->updateByNewSettings();
}

bool DesktopWinImpl::isRemoteInputPaused()
{
  return !m_deskConf->remoteInputAllowed();
}

void DesktopWinImpl::onScreenChanged()
{
  m_log->info(L"update detected");
  // Only raises the event; the changes are extracted on the desktop thread, so the thread that
  // detected them is not held up.
  m_newUpdateEvent.notify();
}

void DesktopWinImpl::onLocalClipboardChanged(const StringStorage *text)
{
  m_log->info(L"clipboard update detected");
  m_extClipListener->onLocalClipboardChanged(text);
}

void DesktopWinImpl::wakeForStop()
{
  // The loop may be blocked waiting for the event and would not see the stop request without this.
  m_newUpdateEvent.notify();
}

void DesktopWinImpl::execute()
{
  ThreadName::set("vm-desktop");
  m_log->info(L"DesktopWinImpl thread started");
  while (!stopRequested()) {
    m_newUpdateEvent.waitForEvent();
    // Tested again because the wake-up may have come from wakeForStop(), in which case no further
    // update is sent.
    if (!stopRequested()) {
      sendUpdate();
    }
  }
  m_log->info(L"DesktopWinImpl thread stopped");
}
