#ifndef RFB_DESKTOP_DESKTOPBASEIMPL_H
#define RFB_DESKTOP_DESKTOPBASEIMPL_H

#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/Region.h"
#include "rfb/common/StringStorage.h"
#include "rfb/common/WindowsEvent.h"
#include "rfb/server/Desktop.h"
#include "rfb/server/ServerListeners.h"

#include "UpdateHandler.h"
#include "UpdateListener.h"
#include "UserInput.h"

// What every desktop does the same way: the peers' requests, input and queries, and the pass
// that turns queued changes into one update for all peers (sendUpdate, on the desktop thread).
// The derived desktop makes the update handler and the user input and runs the thread.
class DesktopBaseImpl : public Desktop, public UpdateListener, public ClipboardListener
{
public:
  DesktopBaseImpl(ClipboardListener *extClipListener, UpdateSendingListener *extUpdSendingListener,
                  AbnormDeskTermListener *extDeskTermListener, LogWriter *log);
  ~DesktopBaseImpl() override;

  void onClientWantsUpdate(const Rect *rect, bool incremental) override;
  void currentUserAndDesktop(StringStorage *desktopName, StringStorage *userName) override;
  void frameBufferFormat(Dimension *size, PixelFormat *format) override;
  void primaryScreenRect(Rect *out) override;
  void toScreenRect(Rect *rect) override;
  void displayRect(Rect *out, uint8_t number) override;
  void windowRect(WindowId window, Rect *out) override;
  WindowId findWindowByName(const StringStorage *name) override;
  void applicationRegion(unsigned int processId, Region *out) override;
  void setKeyboardEvent(uint32_t keySym, bool down) override;
  void setMouseEvent(uint16_t x, uint16_t y, uint8_t buttonMask) override;
  void setClipboardText(const StringStorage *text) override;
  bool copyIntoClientFrameBuffer(FrameBuffer *clientFrameBuffer, const Region *region,
                                 const Rect *viewPort) override;

protected:
  // One pass of the desktop thread.
  void sendUpdate();
  // Runs the query; any failure ends every connection instead of reaching the peer's thread.
  template <class F> void guarded(F f);

  Region m_fullReqRegion;
  LocalMutex m_reqRegionLock;
  UpdateHandler *m_updateHandler;
  WindowsEvent m_newUpdateEvent;
  UserInput *m_userInput;
  StringStorage m_receivedClip;
  LocalMutex m_storedClipCritSec;
  UpdateSendingListener *m_extUpdSendingListener;
  AbnormDeskTermListener *m_extDeskTermListener;
  ClipboardListener *m_extClipListener;
  LogWriter *m_log;

private:
  DesktopBaseImpl(const DesktopBaseImpl &) = delete;
  DesktopBaseImpl &operator=(const DesktopBaseImpl &) = delete;
};

#endif
