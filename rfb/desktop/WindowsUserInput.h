#ifndef RFB_DESKTOP_WINDOWSUSERINPUT_H
#define RFB_DESKTOP_WINDOWSUSERINPUT_H

#include <memory>
#include <string>

#include "platform/WindowsDisplays.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/desktop/KeyEventInjector.h"
#include "rfb/desktop/UserInput.h"
#include "rfb/desktop/WindowsClipboard.h"
#include "rfb/server/ServerListeners.h"

class XConnection;

// The viewers' input injected into the X server through XTest, the desktop's questions about
// the screen answered from X (RandR monitors, window geometry, _NET_WM_PID), and the
// clipboard. Key and pointer events are serialised by one lock: every viewer with control
// shares the injector's held keys and the last button mask.
//
// The pointer: absolute motion, buttons 1 to 3, and a wheel step (buttons 4 and 5, 6 and 7:
// pressed and released) for each newly set wheel bit. The server's own button mapping applies
// (a left-handed mapping swaps the viewer's buttons as it does the local ones).
class WindowsUserInput : public UserInput
{
public:
  // Throws Exception when the X server or one of its extensions (XTEST, XKB, XFIXES) cannot
  // be used. allowCtrlAltDel is accepted for the desktop's call and ignored: the
  // combinations that end the session, the server or switch the terminal are never typed.
  WindowsUserInput(ClipboardListener *clipboardListener, bool allowCtrlAltDel, LogWriter *log,
                   const std::string &displayName = std::string());
  ~WindowsUserInput() override;

  void setClipboardText(const StringStorage *text) override;
  void setMouseEvent(const Point *newPos, uint8_t keyFlag) override;
  void setKeyboardEvent(uint32_t keySym, bool down) override;

  void currentUserAndDesktop(StringStorage *desktopName, StringStorage *userName) override;
  void getPrimaryDisplayCoords(Rect *out) override;
  void displayRect(Rect *out, uint8_t number) override;
  void toScreenRect(Rect *rect) override;
  void windowRect(uint32_t window, Rect *out) override;
  uint32_t findWindowByName(const StringStorage *windowName) override;
  void applicationRegion(unsigned int processId, Region *out) override;
  bool hasFailed() override;

  virtual void setLastButtonMask(uint8_t mask);

private:
  // The process id of a top-level window (or of the client window inside a frame); 0 when
  // it has none.
  uint32_t windowProcessId(uint32_t window, int depth);

  std::unique_ptr<XConnection> m_connection;
  std::unique_ptr<WindowsClipboard> m_clipboard;
  WindowsDisplays m_displays;
  std::unique_ptr<KeyEventInjector> m_keyEventInjector;
  uint8_t m_prevKeyFlag;
  LocalMutex m_inputLock;
  LogWriter *m_log;
};

#endif
