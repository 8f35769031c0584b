#ifndef RFB_DESKTOP_DESKTOPGEOMETRY_H
#define RFB_DESKTOP_DESKTOPGEOMETRY_H

#include <cstdint>
#include <string>

#include "rfb/common/Rect.h"
#include "rfb/common/Region.h"

class XConnection;

// Geometric questions about the X screen, in frame-buffer coordinates (the root window's).
class DesktopGeometry
{
public:
  // The primary RandR monitor (else the first, else the whole screen).
  static Rect primaryMonitor(const XConnection &connection);
  // The window's rectangle with its border; throws BrokenHandleException when it is gone.
  static Rect windowRect(const XConnection &connection, uint32_t window);
  // The part of the screen where viewable top-level windows of the process (_NET_WM_PID on the
  // top-level window or on a client window inside its frame) are seen, above whatever lies
  // below them.
  static void applicationRegion(const XConnection &connection, unsigned int processId,
                                Region *out);
  // The user name of this process.
  static std::string userName();
};

#endif
