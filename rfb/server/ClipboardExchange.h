#ifndef RFB_SERVER_CLIPBOARDEXCHANGE_H
#define RFB_SERVER_CLIPBOARDEXCHANGE_H

#include <atomic>

#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/RfbOutputGate.h"
#include "rfb/common/StringStorage.h"
#include "rfb/common/Thread.h"
#include "rfb/common/WindowsEvent.h"
#include "rfb/server/Desktop.h"
#include "rfb/server/RfbCodeRegistrator.h"

// Cut text between one viewer and the desktop, only while the viewer has control: a view-only
// exchange consumes the viewer's ClientCutText without using it, and drops the desktop's texts
// (also one still waiting to be sent when control is withdrawn), so no text offered while
// view-only goes out later. The client switches the flag with every grant and withdrawal. Texts
// are never logged. A viewer's text length is bounded before anything is allocated for it.
// Created suspended: the owner starts the sending thread with resume().
class ClipboardExchange : public RfbDispatcherListener, public Thread
{
public:
  ClipboardExchange(RfbCodeRegistrator *registrator, Desktop *desktop, RfbOutputGate *output,
                    bool viewOnly, LogWriter *log);
  ~ClipboardExchange() override;

  void onRequest(uint32_t type, RfbInputGate *input) override;
  // The desktop's clipboard changed (manager's thread).
  void sendClipboard(const StringStorage *text);
  // Grant (false) or withdrawal (true), from the client.
  void setViewOnlyFlag(bool viewOnly);
  // Forgets a desktop text not sent yet, and the last one sent, so that the same text copied
  // again later is sent (the sharer stopped letting viewers copy).
  void dropPending();

protected:
  void execute() override;
  void wakeForStop() override { m_wakeEvent.notify(); }

private:
  Desktop *m_desktop;
  RfbOutputGate *m_output;
  // Written under the lock; read without it by the dispatcher's thread.
  std::atomic<bool> m_viewOnly;
  WindowsEvent m_wakeEvent;
  LocalMutex m_lock;
  StringStorage m_lastText;
  bool m_hasNew;
  LogWriter *m_log;
};

#endif
