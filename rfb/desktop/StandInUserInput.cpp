/*
 * Answers the desktop's questions about displays and windows by handing them to DesktopGeometry,
 * WindowFinder and WindowsDisplays. Most queries open an XConnection through connect(), use it
 * once and close it on return, so no connection is shared between calls or threads. The input and
 * clipboard setters have empty bodies.
 */
#include "StandInUserInput.h"

#include <memory>

#include "DesktopGeometry.h"
#include "platform/WindowFinder.h"
#include "platform/WindowsDisplays.h"
#include "platform/XConnection.h"
#include "rfb/common/Exception.h"
#include "rfb/common/Utf8Codec.h"

namespace {

// X failures reach the desktop as the library's exceptions.
XConnection *connect(const std::string &displayName)
{
  try {
    return new XConnection(displayName);
  } catch (const std::exception &e) {
    // Exception takes wide text, so the message is converted from UTF-8.
    throw Exception(Utf8Codec::toWide(e.what()).c_str());
  }
}

} // namespace

// The clipboard listener and the flag are left unnamed because nothing here uses them; no
// clipboard event will reach that listener from this class.
StandInUserInput::StandInUserInput(const std::string &displayName, ClipboardListener *,
                                   bool, LogWriter *log)
  : m_displayName(displayName), m_log(log)
{
}

void StandInUserInput::setClipboardText(const StringStorage *) {}
void StandInUserInput::setMouseEvent(const Point *, uint8_t) {}
void StandInUserInput::setKeyboardEvent(uint32_t, bool) {}

void StandInUserInput::currentUserAndDesktop(StringStorage *desktopName, StringStorage *userName)
{
  // The unique_ptr closes the connection on an exception too.
  std::unique_ptr<XConnection> x(connect(m_displayName));
  desktopName->setString(Utf8Codec::toWide(x->displayName()).c_str());
  userName->setString(Utf8Codec::toWide(DesktopGeometry::userName()).c_str());
}

void StandInUserInput::getPrimaryDisplayCoords(Rect *out)
{
  std::unique_ptr<XConnection> x(connect(m_displayName));
  *out = DesktopGeometry::primaryMonitor(*x);
}

void StandInUserInput::displayRect(Rect *out, uint8_t number)
{
  WindowsDisplays displays(m_displayName);
  ScreenRect r;
  // The lookup's failure is rethrown as the library's Exception; `out` is written after the try
  // block, so it keeps its old value then.
  try {
    displays.getDisplayCoordinates(number, &r);
  } catch (const std::exception &e) {
    throw Exception(Utf8Codec::toWide(e.what()).c_str());
  }
  out->setRect(r.left, r.top, r.right, r.bottom);
}

void StandInUserInput::toScreenRect(Rect *)
{
  // The frame buffer starts at the root window's origin: nothing to convert.
}

void StandInUserInput::windowRect(uint32_t window, Rect *out)
{
  std::unique_ptr<XConnection> x(connect(m_displayName));
  *out = DesktopGeometry::windowRect(*x, window);
}

uint32_t StandInUserInput::findWindowByName(const StringStorage *name)
{
  std::unique_ptr<XConnection> x(connect(m_displayName));
  // The window finder is given UTF-8, while StringStorage holds wide text.
  return WindowFinder::findFirstWindowByName(*x, Utf8Codec::toUtf8(name->getString()));
}

void StandInUserInput::applicationRegion(unsigned int processId, Region *out)
{
  std::unique_ptr<XConnection> x(connect(m_displayName));
  DesktopGeometry::applicationRegion(*x, processId, out);
}
