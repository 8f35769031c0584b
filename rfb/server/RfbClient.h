#ifndef RFB_SERVER_RFBCLIENT_H
#define RFB_SERVER_RFBCLIENT_H

#include <atomic>
#include <memory>
#include <string>

#include "rfb/common/Channel.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/RfbInputGate.h"
#include "rfb/common/RfbOutputGate.h"
#include "rfb/common/Thread.h"
#include "rfb/common/WindowsEvent.h"
#include "rfb/server/ClientInputEventListener.h"
#include "rfb/server/SenderControlInformationInterface.h"
#include "rfb/server/ServerListeners.h"
#include "rfb/server/ViewAreaChoice.h"

class ClientInputHandler;
class ClipboardExchange;
class UpdateSender;

// One viewer over one channel, on a thread of its own: the handshake with the access check,
// then the dispatcher, update sender, input handler and clipboard exchange of the normal
// phase, until the channel fails. The client holds a share of the channel; it closes the
// channel when it ends or is dropped, and gives its share up on its own thread, outside its
// locks, before it reports itself closed (state CLOSED): when it held the last share, the
// channel is deleted there. Starts view-only; control is switched by the manager.
class RfbClient : public Thread,
                  public ClientInputEventListener,
                  public SenderControlInformationInterface
{
public:
  enum State { NEW = 0, AUTHORISED = 1, NORMAL = 2, CLOSING = 3, CLOSED = 4 };

  RfbClient(NewConnectionEvents *events, std::shared_ptr<Channel> channel,
            const std::string &peerName,
            ClientTerminationListener *terminationListener, ClientAuthListener *authListener,
            bool viewOnly, bool outgoing, int id, const ViewAreaChoice &serverViewArea,
            const ViewAreaChoice &sharedViewArea, LogWriter *log);
  ~RfbClient() override;

  // Applies the flag (to input and clipboard) at once in the normal phase, else keeps it for
  // the moment the client enters that phase. One lock orders it against that moment, so no
  // grant or withdrawal is lost.
  void changeViewOnly(bool viewOnly);
  bool isViewOnly() const { return m_viewOnly; }
  bool isServing() const { return m_serving; }
  const std::string &peerName() const { return m_peerName; }
  int getId() const { return m_id; }
  State getState();

  void sendUpdate(const UpdateContainer *container, const CursorShape *cursorShape);
  bool awaitsUpdate();
  void forwardClipboard(const StringStorage *text);
  // Drops a desktop text that waits to be sent.
  void dropPendingClipboard();
  // Closes the channel, so that every thread of the client ends.
  void closeConnection();

  // ClientInputEventListener (dispatcher thread).
  void onKeyboardEvent(uint32_t keySym, bool down) override;
  void onMouseEvent(uint16_t x, uint16_t y, uint8_t buttonMask) override;
  // SenderControlInformationInterface (update sender thread).
  Rect viewPortSnapshot() override;
  void onSenderFailed() override;

protected:
  void execute() override;
  void wakeForStop() override;

private:
  void setState(State state);
  void setViewOnlyFlag(bool viewOnly);
  Rect computeViewPort(const Dimension &fbSize);

  NewConnectionEvents *m_events;
  std::shared_ptr<Channel> m_channel;
  std::string m_peerName;
  ClientTerminationListener *m_terminationListener;
  ClientAuthListener *m_authListener;
  int m_id;
  ViewAreaChoice m_serverViewArea;
  ViewAreaChoice m_sharedViewArea;
  LogWriter *m_log;

  LocalMutex m_stateLock;
  State m_state;
  LocalMutex m_viewPortLock;

  LocalMutex m_viewOnlyLock;
  std::atomic<bool> m_viewOnly;
  bool m_deferredViewOnly;
  std::atomic<bool> m_serving;
  bool m_shared;
  bool m_outgoing;

  // The gates exist from construction until the thread's last use of the channel; after that
  // the client never touches the channel again. Guarded by the channel lock.
  LocalMutex m_channelLock;
  std::unique_ptr<RfbInputGate> m_input;
  std::unique_ptr<RfbOutputGate> m_output;
  WindowsEvent m_wakeEvent;

  Desktop *m_desktop;
  LocalMutex m_helpersLock;
  std::unique_ptr<UpdateSender> m_updateSender;
  std::unique_ptr<ClientInputHandler> m_inputHandler;
  std::unique_ptr<ClipboardExchange> m_clipboardExchange;
};

#endif
