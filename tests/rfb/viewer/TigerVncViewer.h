#ifndef TESTS_RFB_VIEWER_TIGERVNCVIEWER_H
#define TESTS_RFB_VIEWER_TIGERVNCVIEWER_H

#include <cstdint>
#include <string>

#include "XServerProcess.h"

// Starts TigerVNC's viewer on the X display, at the screen's top-left corner, asking for ZRLE
// in full colour from the server at 127.0.0.1:port; no dialogs, no reconnection.
inline bool startTigerVncViewer(ChildProcess *viewer, const std::string &display, uint16_t port)
{
  return viewer->start({"xtigervncviewer", "-display", display, "-geometry", "+0+0",
                        "-AutoSelect=0", "-PreferredEncoding=ZRLE", "-FullColor=1",
                        "-RemoteResize=0", "-AlertOnFatalError=0", "-ReconnectOnError=0",
                        "127.0.0.1::" + std::to_string(port)});
}

#endif
