#ifndef RFB_DESKTOP_WIN8SCREENDRIVERIMPL_H
#define RFB_DESKTOP_WIN8SCREENDRIVERIMPL_H

#include <atomic>
#include <string>
#include <vector>

#include "rfb/common/CursorShape.h"
#include "rfb/common/FrameBuffer.h"
#include "rfb/common/GuiThread.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/WindowsEvent.h"
#include "rfb/server/UpdateKeeper.h"

#include "CopyRectDetector.h"
#include "UpdateListener.h"
#include "Win8DeskDuplicationThread.h"
#include "Win8DuplicationListener.h"

// One damage capture of the whole X screen: a frame buffer covering the root window and one
// capture thread per RandR monitor that keep it current and report into the keeper. Any error
// of a thread makes the capture invalid; its own thread (named "vm-capture") then reports a
// screen change, and the update handler builds a new capture.
class Win8ScreenDriverImpl : public GuiThread, public Win8DuplicationListener
{
public:
  // Throws Exception when the screen cannot be captured (no X server, no DAMAGE, monitors
  // that do not cover the screen).
  Win8ScreenDriverImpl(const std::string &displayName, LogWriter *log, UpdateKeeper *updateKeeper,
                       LocalMutex *fbLock, UpdateListener *updateListener,
                       bool detectionEnabled = false);
  ~Win8ScreenDriverImpl() override;

  virtual FrameBuffer *getScreenBuffer() { return &m_frameBuffer; }

  void setDetectionEnabled(bool enabled) { m_detectionEnabled.store(enabled); }
  bool isValid() const { return !m_criticalError.load() && !m_recoverableError.load(); }
  Point getCursorPosition();
  // A copy of the current cursor image.
  void getCursorShape(CursorShape *out);
  int threadCount() const { return static_cast<int>(m_threads.size()); }

  // Win8DuplicationListener
  void onChangedRegion(const Region *region) override;
  void onCopyRect(const Rect *destination, int srcX, int srcY) override;
  void onCursorPositionChanged(int x, int y) override;
  void onCursorShapeChanged() override;
  void onRecoverableError(const wchar_t *reason) override;
  void onCriticalError(const wchar_t *reason) override;

protected:
  void execute() override;
  void wakeForStop() override;

private:
  void initialize();
  void destroyThreads();

  std::string m_displayName;
  LogWriter *m_log;
  std::vector<Win8DeskDuplicationThread *> m_threads;
  WindowsEvent m_initEvent;
  WindowsEvent m_wakeEvent;
  std::atomic<bool> m_criticalError;
  std::atomic<bool> m_recoverableError;
  FrameBuffer m_frameBuffer;
  Point m_cursorPosition;
  CursorShape m_cursorShape;
  LocalMutex m_cursorLock;
  LocalMutex *m_fbLock;
  UpdateKeeper *m_updateKeeper;
  UpdateListener *m_updateListener;
  std::atomic<bool> m_detectionEnabled;
  CopyRectDetector m_moveDetector;
  std::wstring m_initError;
};

#endif
