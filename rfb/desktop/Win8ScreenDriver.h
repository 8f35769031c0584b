#ifndef RFB_DESKTOP_WIN8SCREENDRIVER_H
#define RFB_DESKTOP_WIN8SCREENDRIVER_H

#include <string>

#include "rfb/common/CursorShape.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/server/UpdateKeeper.h"

#include "ScreenDriver.h"
#include "UpdateListener.h"
#include "Win8ScreenDriverImpl.h"

// The damage-driven screen driver: X tells which areas changed (DAMAGE on the root window), one
// thread per RandR monitor copies them through shared memory, moves come from comparing window
// positions, the cursor image from XFixes. A broken capture (screen change, lost connection) is
// rebuilt by adoptScreenFormat().
class Win8ScreenDriver : public ScreenDriver
{
public:
  // Throws Exception when the screen cannot be captured this way.
  Win8ScreenDriver(const std::string &displayName, UpdateKeeper *updateKeeper,
                   UpdateListener *updateListener, LocalMutex *fbLock, LogWriter *log);
  ~Win8ScreenDriver() override;

  void startChangeDetection() override;
  void stopChangeDetection() override;
  Dimension screenSize() override;
  bool captureScreen(const Rect *area) override;
  FrameBuffer *screenFrameBuffer() override;
  bool screenFormatChanged() override;
  bool screenSizeChanged() override;
  bool adoptScreenFormat() override;
  bool captureCursorShape(const PixelFormat *format) override;
  const CursorShape *cursorShape() override;
  Point cursorPosition() override;
  void movedRegion(Rect *destination, Point *source) override;
  void videoRegion(Region *out) override;

  // Capture threads of the current capture (tests).
  int captureThreadCount() const { return m_impl->threadCount(); }

private:
  std::string m_displayName;
  LogWriter *m_log;
  LocalMutex *m_fbLock;
  UpdateKeeper *m_updateKeeper;
  UpdateListener *m_updateListener;
  Win8ScreenDriverImpl *m_impl;
  CursorShape m_cursorShape;
  bool m_detectionEnabled;
};

#endif
