/*
 * Collects changed screen areas through an X window of its own: the thread creates it, gives its
 * id to the hook library and reads the client messages that arrive there. Each non-empty rectangle
 * goes to the update keeper, and the timer then tells the listener after a short delay. A library
 * that fails to load leaves m_hookLoader null and a stop already requested, so execute passes over
 * the window and the message loop.
 */
#include "HooksUpdateDetector.h"

#include "platform/XConnection.h"
#include "rfb/common/Exception.h"

#include <cstdlib>
#include <poll.h>

const char *const HooksUpdateDetector::HOOK_MESSAGE_NAME = "CRX.HOOK.MESSAGE.CODE";

HooksUpdateDetector::HooksUpdateDetector(UpdateKeeper *updateKeeper,
                                         UpdateListener *updateListener, LogWriter *log,
                                         const std::string &displayName,
                                         const char *libraryName)
  : UpdateDetector(updateKeeper, updateListener),
    m_targetWindow(0),
    m_updateTimer(updateListener),
    m_log(log),
    m_displayName(displayName)
{
  try {
    m_hookLoader.reset(new HookLibraryLoader(libraryName));
  } catch (const Exception &e) {
    terminate();
    m_log->error(L"Failed to load the hook library: %s", e.getMessage());
  }
}

HooksUpdateDetector::~HooksUpdateDetector()
{
  // The thread uses the members of this class, so it has to end before they are destroyed.
  terminate();
  wait();
}

void HooksUpdateDetector::wakeForStop()
{
  // Cuts short the wait between two tries; the message loop needs no wake, as its poll lasts at
  // most 100 ms.
  m_initWaiter.notify();
}

Rect HooksUpdateDetector::decodeHookMessage(uint32_t first, uint32_t second)
{
  // The casts to int16_t keep the sign, for areas left of or above the origin: 0xFFF60014 and
  // 0x00640032 give left -10, top 20, right 100, bottom 50.
  Rect rect(static_cast<int16_t>(first >> 16), static_cast<int16_t>(first & 0xffff),
            static_cast<int16_t>(second >> 16), static_cast<int16_t>(second & 0xffff));
  if (rect.isEmpty()) {
    return Rect();
  }
  return rect;
}

void HooksUpdateDetector::installHooks()
{
  while (!stopRequested()) {
    try {
      m_hookLoader->setHook(m_targetWindow.load());
      return;
    } catch (const Exception &e) {
      m_log->error(L"Hooks installing failed, wait for the next trying: %s", e.getMessage());
    }
    m_initWaiter.waitForEvent(HOOK_RETRY_MS);
    try {
      // The hooks are removed before another try; this also runs when a stop ended the wait, and a
      // failure here is just logged.
      m_hookLoader->unsetHook();
    } catch (const Exception &e) {
      m_log->error(L"Hooks uninstalling failed: %s", e.getMessage());
    }
  }
}

void HooksUpdateDetector::readMessages(XConnection *connection, uint32_t hookAtom)
{
  xcb_connection_t *c = connection->get();
  pollfd descriptor = {::xcb_get_file_descriptor(c), POLLIN, 0};
  while (!stopRequested()) {
    xcb_generic_event_t *event = ::xcb_poll_for_event(c);
    if (event == nullptr) {
      if (!connection->isAlive()) {
        m_log->error(L"Hooks update detector has failed");
        return;
      }
      // Woken by the server, or every 100 ms to see whether the detector is to stop.
      ::poll(&descriptor, 1, 100);
      continue;
    }
    // The top bit marks an event sent by a client with SendEvent, so it is masked off before the
    // type is compared.
    if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
      const xcb_client_message_event_t *message =
          reinterpret_cast<xcb_client_message_event_t *>(event);
      if (message->type == hookAtom && message->format == 32) {
        Rect rect = decodeHookMessage(message->data.data32[0], message->data.data32[1]);
        if (!rect.isEmpty()) {
          // Recorded before the timer is woken, so that the listener finds the area when it is
          // called.
          m_updateKeeper->addChangedRect(rect);
          m_updateTimer.sear();
        }
      }
    }
    std::free(event);
  }
}

void HooksUpdateDetector::execute()
{
  m_log->info(L"Hooks update detector thread id = %d", currentThreadId());
  if (!stopRequested()) {
    try {
      XConnection connection(m_displayName);
      const uint32_t hookAtom = connection.internAtom(HOOK_MESSAGE_NAME);
      const uint32_t window = ::xcb_generate_id(connection.get());
      ::xcb_create_window(connection.get(), 0, window, connection.screen()->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
      ::xcb_flush(connection.get());
      m_targetWindow.store(window);
      m_log->info(L"Hooks target window has been created (hwnd = %d)", static_cast<int>(window));
      installHooks();
      if (!stopRequested()) {
        m_log->info(L"Hooks update detector has been successfully initialized");
        readMessages(&connection, hookAtom);
      }
    } catch (const std::exception &e) {
      m_log->error(L"Hooks update detector has failed: %hs", e.what());
    }
  }
  if (m_hookLoader) {
    try {
      m_hookLoader->unsetHook();
    } catch (const Exception &e) {
      m_log->error(L"%s", e.getMessage());
    }
  }
  m_log->info(L"Hooks update detector has been terminated.");
}
