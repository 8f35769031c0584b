/*
 * Runs one viewer's session from handshake to teardown. On the client's thread, execute
 * authenticates, obtains the desktop from the auth listener, builds the helpers, completes the
 * handshake and sleeps until the wake event or an exception ends the session. Calls from other
 * threads reach the helpers under m_helpersLock with a null check, so they have no effect before
 * the helpers exist or after teardown takes them. Where locks nest here, the view-only lock is
 * taken before the helpers lock, and that order must be kept.
 */
#include "rfb/server/RfbClient.h"

#include <utility>

#include "rfb/common/AutoLock.h"
#include "rfb/common/Exception.h"
#include "rfb/common/Utf8Codec.h"
#include "rfb/server/ClientInputHandler.h"
#include "rfb/server/ClipboardExchange.h"
#include "rfb/server/RfbCodeRegistrator.h"
#include "rfb/server/RfbDispatcher.h"
#include "rfb/server/RfbInitializer.h"
#include "rfb/server/UpdateSender.h"

RfbClient::RfbClient(NewConnectionEvents *events, std::shared_ptr<Channel> channel,
                     const std::string &peerName,
                     ClientTerminationListener *terminationListener,
                     ClientAuthListener *authListener, bool viewOnly, bool outgoing, int id,
                     const ViewAreaChoice &serverViewArea, const ViewAreaChoice &sharedViewArea,
                     LogWriter *log)
  : m_events(events), m_channel(std::move(channel)), m_peerName(peerName),
    m_terminationListener(terminationListener), m_authListener(authListener), m_id(id),
    m_serverViewArea(serverViewArea), m_sharedViewArea(sharedViewArea), m_log(log),
    m_state(NEW), m_viewOnly(viewOnly), m_deferredViewOnly(viewOnly), m_serving(false),
    m_shared(false), m_outgoing(outgoing), m_input(new RfbInputGate(m_channel)),
    m_output(new RfbOutputGate(m_channel)), m_desktop(nullptr)
{
  // Comes last because execute may start before the constructor returns and uses the members set
  // above.
  resume();
}

RfbClient::~RfbClient()
{
  // The thread is stopped and joined here, while the members that execute uses still exist.
  terminate();
  wait();
}

RfbClient::State RfbClient::getState()
{
  AutoLock al(&m_stateLock);
  return m_state;
}

void RfbClient::setState(State state)
{
  AutoLock al(&m_stateLock);
  // The state only moves forward. A handshake that fails goes from NEW straight to CLOSING.
  if (state > m_state) {
    m_state = state;
  }
}

void RfbClient::closeConnection()
{
  AutoLock al(&m_channelLock);
  // Null once execute has taken the gates away, so a late call does nothing. The lock keeps the
  // gate alive during the close.
  if (m_input) {
    m_input->close();
  }
}

void RfbClient::wakeForStop()
{
  m_log->notice(L"Connection has been closed");
  // A dropped client must not linger until its peer goes: closing the channel ends the reads
  // of the handshake or of the dispatcher, and with them the client.
  closeConnection();
}

void RfbClient::onSenderFailed()
{
  closeConnection();
}

void RfbClient::setViewOnlyFlag(bool viewOnly)
{
  // Callers must have passed the handshake: changeViewOnly calls this only when m_serving is set,
  // which happens after the state becomes NORMAL.
  if (getState() < NORMAL) {
    throw Exception(L"Irrelevant call to RfbClient::setViewOnlyFlag()");
  }
  AutoLock al(&m_helpersLock);
  m_viewOnly = viewOnly;
  if (m_inputHandler) {
    m_inputHandler->setViewOnlyFlag(viewOnly);
  }
  if (m_clipboardExchange) {
    m_clipboardExchange->setViewOnlyFlag(viewOnly);
  }
  m_deferredViewOnly = viewOnly;
}

void RfbClient::changeViewOnly(bool viewOnly)
{
  // Held across both the test and the action. Otherwise execute could apply the deferred flag in
  // between, and the new value would be stored where nothing reads it again.
  AutoLock al(&m_viewOnlyLock);
  if (m_serving) {
    setViewOnlyFlag(viewOnly);
  } else {
    m_deferredViewOnly = viewOnly;
  }
}

void RfbClient::sendUpdate(const UpdateContainer *container, const CursorShape *cursorShape)
{
  AutoLock al(&m_helpersLock);
  // An update that arrives while there is no sender is dropped, not kept for later.
  if (m_updateSender) {
    m_updateSender->queueUpdates(container, cursorShape);
  }
}

bool RfbClient::awaitsUpdate()
{
  AutoLock al(&m_helpersLock);
  return m_updateSender && m_updateSender->hasPendingRequest();
}

void RfbClient::forwardClipboard(const StringStorage *text)
{
  AutoLock al(&m_helpersLock);
  if (m_clipboardExchange) {
    m_clipboardExchange->sendClipboard(text);
  }
}

void RfbClient::dropPendingClipboard()
{
  AutoLock al(&m_helpersLock);
  if (m_clipboardExchange) {
    m_clipboardExchange->dropPending();
  }
}

Rect RfbClient::computeViewPort(const Dimension &fbSize)
{
  // Guards m_desktop, which execute sets under the same lock, and the two view areas. The result
  // is the part of the frame buffer that both areas include.
  AutoLock al(&m_viewPortLock);
  Rect a = m_serverViewArea.compute(fbSize, m_desktop);
  Rect b = m_sharedViewArea.compute(fbSize, m_desktop);
  Rect r = a.intersection(&b);
  if (r.isEmpty()) {
    r.clear();
  }
  return r;
}

Rect RfbClient::viewPortSnapshot()
{
  Dimension size;
  PixelFormat pf;
  m_desktop->frameBufferFormat(&size, &pf);
  return computeViewPort(size);
}

void RfbClient::onKeyboardEvent(uint32_t keySym, bool down)
{
  m_desktop->setKeyboardEvent(keySym, down);
}

void RfbClient::onMouseEvent(uint16_t x, uint16_t y, uint8_t buttonMask)
{
  // The client counts from the corner of its view port: with left = 100, x = 20 becomes 120 on the
  // desktop. The view port is computed anew for each event, and a point outside it is dropped
  // before the sender or desktop hears of it.
  Rect viewPort = viewPortSnapshot();
  int fx = x + viewPort.left;
  int fy = y + viewPort.top;
  if (!viewPort.isPointInRect(fx, fy)) {
    return;
  }
  {
    // Held only for the sender, and released before the desktop is called.
    AutoLock al(&m_helpersLock);
    if (m_updateSender) {
      m_updateSender->noteClientPointer();
    }
  }
  m_desktop->setMouseEvent(static_cast<uint16_t>(fx), static_cast<uint16_t>(fy), buttonMask);
}

void RfbClient::execute()
{
  std::wstring peer = Utf8Codec::toWide(m_peerName);
  StringStorage disconnectText;
  disconnectText.format(L"The client %s has disconnected", peer.c_str());
  CapContainer serverMsgCaps, clientMsgCaps, encodingCaps;
  std::unique_ptr<RfbDispatcher> dispatcher;
  std::unique_ptr<RfbCodeRegistrator> registrator;
  RfbInitializer initializer(m_input.get(), m_output.get(), m_authListener, this);
  try {
    m_log->info(L"Entering RFB initialization phase 1 (client #%d)", m_id);
    try {
      initializer.authPhase();
      setState(AUTHORISED);
      m_shared = initializer.getSharedFlag();
      m_log->debug(L"RFB initialization phase 1 completed");
      m_log->debug(L"Shared flag = %d", m_shared ? 1 : 0);
      m_log->debug(L"Initial view-only state = %d", m_viewOnly ? 1 : 0);
      m_log->debug(L"Authenticated with view-only password = %d", 0);
      Desktop *desktop = m_authListener->onClientAuthorised(this);
      {
        AutoLock al(&m_viewPortLock);
        m_desktop = desktop;
      }
      m_log->info(L"View only = %d", m_viewOnly ? 1 : 0);
    } catch (Exception &e) {
      m_log->error(L"Error during RFB initialization: %s", e.getMessage());
      // Passed on so that the outer handler puts the reason into the disconnect text and the
      // teardown below still runs.
      throw;
    }
    dispatcher.reset(new RfbDispatcher(m_input.get(), &m_wakeEvent, m_log));
    m_log->debug(L"Dispatcher has been created");
    registrator.reset(
      new RfbCodeRegistrator(dispatcher.get(), &serverMsgCaps, &clientMsgCaps, &encodingCaps));

    Dimension fbSize;
    PixelFormat pf;
    {
      AutoLock al(&m_helpersLock);
      m_updateSender.reset(
        new UpdateSender(registrator.get(), m_desktop, this, m_output.get(), m_id, m_log));
      m_log->debug(L"UpdateSender has been created");
      m_desktop->frameBufferFormat(&fbSize, &pf);
    }
    // Computed between the two locked blocks, so that the view port lock is not taken inside the
    // helpers lock here.
    Rect viewPort = computeViewPort(fbSize);
    Dimension viewPortSize(&viewPort);
    {
      AutoLock al(&m_helpersLock);
      // The sender needs its size and pixel format before its thread starts.
      m_updateSender->init(viewPortSize, pf);
      m_updateSender->resume();
      m_log->debug(L"UpdateSender has been initialized");
      // The helpers receive the registrator, which was given the three capability lists, so they
      // are created before afterAuthPhase passes those lists on.
      m_inputHandler.reset(new ClientInputHandler(registrator.get(), this, m_viewOnly));
      m_log->debug(L"ClientInputHandler has been created");
      m_clipboardExchange.reset(
        new ClipboardExchange(registrator.get(), m_desktop, m_output.get(), m_viewOnly, m_log));
      m_clipboardExchange->resume();
      m_log->debug(L"ClipboardExchange has been created");
    }
    m_log->debug(L"View port: (%d,%d) (%dx%d)", viewPort.left, viewPort.top,
                 viewPort.getWidth(), viewPort.getHeight());
    m_log->info(L"Entering RFB initialization phase 2");
    initializer.afterAuthPhase(&serverMsgCaps, &clientMsgCaps, &encodingCaps, viewPortSize, pf);
    m_log->debug(L"RFB initialization phase 2 completed");
    // Must precede the setViewOnlyFlag call below, which throws in any state before NORMAL.
    setState(NORMAL);
    m_log->info(L"Entering normal phase of the RFB protocol");
    // Serving before the dispatcher reads the first message: a grant made from now on reaches
    // the input handler at once, so an event that follows it is never judged by the old flag.
    {
      AutoLock al(&m_viewOnlyLock);
      setViewOnlyFlag(m_deferredViewOnly);
      m_serving = true;
    }
    dispatcher->resume();
    // The dispatcher, which was given this event, now handles the messages, while this thread
    // waits to do the teardown.
    m_wakeEvent.waitForEvent();
  } catch (Exception &e) {
    m_log->error(L"Connection will be closed: %s", e.getMessage());
    disconnectText.format(L"The client %s has been disconnected for the reason: %s",
                          peer.c_str(), e.getMessage());
  } catch (std::exception &e) {
    // The disconnect text keeps its plain form here; only an Exception adds its reason.
    m_log->error(L"Connection will be closed: %hs", e.what());
  }
  m_log->notice(L"Connection has been closed");
  // Closed before the helpers are destroyed, so that a thread blocked on the channel can end and
  // be joined.
  closeConnection();
  m_events->onDisconnect(&disconnectText);
  setState(CLOSING);
  // The listener is called twice: here in state CLOSING, with the helpers still present, and at
  // the end in state CLOSED, when the channel has been given up.
  m_terminationListener->onClientEnded();
  {
    std::unique_ptr<ClipboardExchange> clipboard;
    std::unique_ptr<ClientInputHandler> input;
    std::unique_ptr<UpdateSender> sender;
    {
      AutoLock al(&m_helpersLock);
      // After the swaps other threads find null pointers. The locals are destroyed in reverse
      // order of declaration: sender, input handler, then clipboard exchange.
      clipboard.swap(m_clipboardExchange);
      input.swap(m_inputHandler);
      sender.swap(m_updateSender);
    }
    // Threads are joined outside the lock.
  }
  // The dispatcher goes before the client reports itself closed: it reads the gate.
  dispatcher.reset();
  {
    std::unique_ptr<RfbOutputGate> output;
    std::unique_ptr<RfbInputGate> input;
    std::shared_ptr<Channel> channel;
    {
      AutoLock al(&m_channelLock);
      output.swap(m_output);
      input.swap(m_input);
      channel.swap(m_channel);
    }
    // Outside the lock: the last share of the channel deletes it here, and a tunnel socket
    // waits for its kit thread as it goes.
  }
  // Set only after the helpers, dispatcher and gates are gone, so whoever sees CLOSED knows that
  // this thread is done with them.
  setState(CLOSED);
  m_terminationListener->onClientEnded();
}
