#ifndef RFB_SERVER_RFBDISPATCHER_H
#define RFB_SERVER_RFBDISPATCHER_H

#include <map>

#include "rfb/common/LogWriter.h"
#include "rfb/common/RfbInputGate.h"
#include "rfb/common/Thread.h"
#include "rfb/common/WindowsEvent.h"
#include "rfb/server/RfbDispatcherListener.h"

// Reads client messages and runs the listener registered for each type, in arrival order.
// Any failure (a closed channel, an unknown type, a malformed message) ends the loop; the
// wake event is then set so that the client's thread closes the connection.
class RfbDispatcher : public Thread
{
public:
  RfbDispatcher(RfbInputGate *input, WindowsEvent *wakeEvent, LogWriter *log);
  ~RfbDispatcher() override;

  // Before resume() only; a type registered twice keeps the last listener.
  void registerNewHandle(uint32_t type, RfbDispatcherListener *listener);
  // Reads one message and runs its listener on the calling thread; throws what the reading or
  // the listener throws, and Exception for a type nobody handles. The dispatcher's thread
  // calls it in a loop; a dispatcher that is never resumed may be driven by it instead.
  void dispatchNext();

protected:
  void execute() override;

private:
  uint32_t readMessageType();

  RfbInputGate *m_input;
  WindowsEvent *m_wakeEvent;
  LogWriter *m_log;
  std::map<uint32_t, RfbDispatcherListener *> m_handlers;
};

#endif
