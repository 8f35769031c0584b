/*
 * Answers the display device calls with fixed results: lookups, settings and device contexts
 * report failure, and buffer mapping yields null pointers. Only the desktop rectangle is read from
 * the X display, and only the wait for a display change blocks, until interruptWait ends it.
 */
#include "XDisplayDevices.h"

#include "platform/Screen.h"

#include <stdexcept>

XDisplayDevices::XDisplayDevices(const std::string &displayName)
  : m_displayName(displayName),
    m_interrupted(false)
{
}

XDisplayDevices::~XDisplayDevices()
{
}

bool XDisplayDevices::enumDevice(unsigned int index, Device *device)
{
  return false;
}

bool XDisplayDevices::openSettings(const wchar_t *service, const wchar_t *subKey)
{
  return false;
}

bool XDisplayDevices::setAttachToDesktop(uint32_t value)
{
  return false;
}

void XDisplayDevices::closeSettings()
{
}

int XDisplayDevices::changeDisplaySettings(const wchar_t *deviceName, const Mode *mode,
                                           bool updateRegistry)
{
  return -1;
}

bool XDisplayDevices::createDeviceContext(const wchar_t *deviceName)
{
  return false;
}

void XDisplayDevices::releaseDeviceContext()
{
}

int XDisplayDevices::mapBuffers(void **changeBuffer, void **screenBits)
{
  *changeBuffer = nullptr;
  *screenBits = nullptr;
  return 0;
}

int XDisplayDevices::unmapBuffers(void *changeBuffer, void *screenBits)
{
  return 0;
}

// A Screen is made for each call, so nothing is kept between calls; a failure gives a default Rect
// instead of an exception.
Rect XDisplayDevices::virtualScreen()
{
  try {
    ScreenRect rect = Screen(m_displayName).getDesktopRect();
    return Rect(rect.left, rect.top, rect.right, rect.bottom);
  } catch (const std::exception &) {
    return Rect();
  }
}

bool XDisplayDevices::waitForDisplayChange()
{
  std::unique_lock<std::mutex> lock(m_mutex);
  m_condition.wait(lock, [this] { return m_interrupted; });
  // Clearing the flag makes it serve one wait. An interrupt that comes before the wait is kept and
  // ends it at once.
  m_interrupted = false;
  return false;
}

void XDisplayDevices::interruptWait()
{
  std::lock_guard<std::mutex> lock(m_mutex);
  m_interrupted = true;
  m_condition.notify_all();
}
