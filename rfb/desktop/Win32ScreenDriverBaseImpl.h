#ifndef RFB_DESKTOP_WIN32_SCREEN_DRIVER_BASE_IMPL_H
#define RFB_DESKTOP_WIN32_SCREEN_DRIVER_BASE_IMPL_H

#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/server/UpdateKeeper.h"

#include "CopyRectDetector.h"
#include "CursorPositionDetector.h"
#include "CursorShapeDetector.h"
#include "UpdateListener.h"
#include "WinVideoRegionFounderImpl.h"
#include "WindowsCursorShapeGrabber.h"

#include <memory>
#include <string>

class XConnection;

// What the polling and the mirror drivers share: the cursor's position and shape with their
// detectors, and the window moves.
class Win32ScreenDriverBaseImpl : public WinVideoRegionFounderImpl
{
public:
  // Throws Exception when the X display cannot be opened.
  Win32ScreenDriverBaseImpl(UpdateKeeper *updateKeeper, UpdateListener *updateListener,
                            LocalMutex *frameBufferLock, LogWriter *log,
                            const std::string &displayName = std::string());
  virtual ~Win32ScreenDriverBaseImpl();

  void startChangeDetection() override;
  void stopChangeDetection() override;

  bool captureCursorShape(const PixelFormat *format) override;
  const CursorShape *cursorShape() override;
  Point cursorPosition() override;
  void movedRegion(Rect *destination, Point *source) override;

protected:
  // Asks the cursor detectors to stop without waiting for them.
  void terminateCursorDetection();
  void waitCursorDetection();

  LocalMutex *m_frameBufferLock;
  CursorPositionDetector m_curPosDetector;
  WindowsCursorShapeGrabber m_curShapeGrabber;
  CursorShapeDetector m_curShapeDetector;
  CopyRectDetector m_copyRectDetector;

private:
  // The window-move detector's connection: opened by the first movedRegion() call, on the
  // desktop thread, which is its only user; closed with the driver after that thread ended.
  std::string m_displayName;
  LogWriter *m_log;
  std::unique_ptr<XConnection> m_moveConnection;
  bool m_moveConnectionFailed = false;
};

#endif
