/*
 * Serves a peer's requests against two workers, the update handler for pixels and the user input
 * for keys, pointer, clipboard and window queries. Requests for updates only leave a note: the
 * wanted region goes into a shared, locked region and an event is raised. A later sendUpdate()
 * pass takes that region, asks the update handler for the pending changes and gives one container
 * to the listener. Most failures of the two workers are turned into a notice to the termination
 * listener, so the peer's call returns normally.
 */
#include "DesktopBaseImpl.h"

#include "rfb/common/AutoLock.h"
#include "rfb/common/BrokenHandleException.h"
#include "rfb/common/Exception.h"

#include "LocalActivityGate.h"

// Both worker pointers start null and the methods here use them without a test, so a derived
// constructor has to set them before anything else is called.
DesktopBaseImpl::DesktopBaseImpl(ClipboardListener *extClipListener,
                                 UpdateSendingListener *extUpdSendingListener,
                                 AbnormDeskTermListener *extDeskTermListener, LogWriter *log)
  : m_updateHandler(nullptr), m_userInput(nullptr),
    m_extUpdSendingListener(extUpdSendingListener), m_extDeskTermListener(extDeskTermListener),
    m_extClipListener(extClipListener), m_log(log)
{
}

// The workers are not deleted here; the derived class that created them releases them.
DesktopBaseImpl::~DesktopBaseImpl() {}

// The caller gets no sign of a failure: output parameters keep whatever they held when the
// exception came. Being a template defined in this source file, it can be used only by the methods
// here.
template <class F> void DesktopBaseImpl::guarded(F f)
{
  try {
    f();
  } catch (...) {
    m_extDeskTermListener->onAbnormalDesktopTerminate();
  }
}

void DesktopBaseImpl::onClientWantsUpdate(const Rect *rect, bool incremental)
{
  m_log->info(L"update requested");
  if (!incremental) {
    // The region is stored before the event is raised, so the pass that the event wakes already
    // finds it. An incremental request adds no region, because it wants just the changes that are
    // pending anyway.
    AutoLock al(&m_reqRegionLock);
    m_fullReqRegion.addRect(rect);
  }
  m_newUpdateEvent.notify();
}

void DesktopBaseImpl::currentUserAndDesktop(StringStorage *desktopName, StringStorage *userName)
{
  m_log->info(L"get current user information");
  guarded([&] { m_userInput->currentUserAndDesktop(desktopName, userName); });
}

void DesktopBaseImpl::frameBufferFormat(Dimension *size, PixelFormat *format)
{
  m_log->info(L"get frame buffer properties");
  guarded([&] {
    // Size and pixel format are read under one lock, so both describe the same frame buffer even
    // if the screen changes meanwhile.
    AutoLock al(m_updateHandler->frameBufferLock());
    *size = m_updateHandler->frameBuffer()->getDimension();
    *format = m_updateHandler->frameBuffer()->getPixelFormat();
  });
}

void DesktopBaseImpl::primaryScreenRect(Rect *out)
{
  m_log->info(L"get primary desktop coordinates");
  guarded([&] { m_userInput->getPrimaryDisplayCoords(out); });
}

void DesktopBaseImpl::toScreenRect(Rect *rect)
{
  m_log->info(L"normilize a rect to frame buffer coordinates");
  guarded([&] { m_userInput->toScreenRect(rect); });
}

void DesktopBaseImpl::displayRect(Rect *out, uint8_t number)
{
  m_log->info(L"get the %u display coordinates", static_cast<unsigned int>(number));
  guarded([&] { m_userInput->displayRect(out, number); });
}

void DesktopBaseImpl::windowRect(WindowId window, Rect *out)
{
  m_log->info(L"get window coordinates");
  try {
    // A window that is gone is the peer's ordinary error, so that exception goes on to the caller,
    // while any other failure ends the connections. This is why guarded(), which catches
    // everything, is not used here.
    m_userInput->windowRect(window, out);
  } catch (const BrokenHandleException &) {
    throw;
  } catch (...) {
    m_extDeskTermListener->onAbnormalDesktopTerminate();
  }
}

Desktop::WindowId DesktopBaseImpl::findWindowByName(const StringStorage *name)
{
  m_log->info(L"get a window handle by a window name");
  // Stays 0 when the search throws, so the caller gets 0 and not an undefined handle.
  WindowId window = 0;
  guarded([&] { window = m_userInput->findWindowByName(name); });
  return window;
}

void DesktopBaseImpl::applicationRegion(unsigned int processId, Region *out)
{
  m_log->info(L"get application region");
  guarded([&] { m_userInput->applicationRegion(processId, out); });
}

void DesktopBaseImpl::setKeyboardEvent(uint32_t keySym, bool down)
{
  if (LocalActivityGate::isRemoteInputBlocked()) {
    return;
  }
  // The key itself is not logged: it may be part of a password.
  m_log->info(L"set keyboard event (down = %d)", down ? 1 : 0);
  try {
    m_userInput->setKeyboardEvent(keySym, down);
  } catch (const Exception &e) {
    m_log->error(L"setKeyboardEvent() crashed: %s", e.getMessage());
    m_extDeskTermListener->onAbnormalDesktopTerminate();
  }
}

void DesktopBaseImpl::setMouseEvent(uint16_t x, uint16_t y, uint8_t buttonMask)
{
  // Recorded before the block test, so the gate learns the remote position even for events that
  // are then dropped.
  LocalActivityGate::recordRemotePointer(x, y);
  if (LocalActivityGate::isRemoteInputBlocked()) {
    return;
  }
  m_log->info(L"set mouse event (x = %u, y = %u)", static_cast<unsigned int>(x),
              static_cast<unsigned int>(y));
  guarded([&] {
    const Point p(x, y);
    m_userInput->setMouseEvent(&p, buttonMask);
  });
}

void DesktopBaseImpl::setClipboardText(const StringStorage *text)
{
  m_log->info(L"set new clipboard text");
  {
    // Drops empty text and text equal to the last one accepted: "abc" sent twice reaches the local
    // clipboard once, while "abc", "x", "abc" is set three times. The lock covers the comparison
    // and the store together, and is released before the user input is called.
    AutoLock al(&m_storedClipCritSec);
    if (text->isEmpty() || wcscmp(text->getString(), m_receivedClip.getString()) == 0) {
      return;
    }
    m_receivedClip = *text;
  }
  guarded([&] { m_userInput->setClipboardText(text); });
}

bool DesktopBaseImpl::copyIntoClientFrameBuffer(FrameBuffer *clientFrameBuffer,
                                                const Region *region, const Rect *viewPort)
{
  // Runs outside guarded(), so an exception from the handler reaches the caller.
  return m_updateHandler->copyIntoClientFrameBuffer(clientFrameBuffer, region, viewPort);
}

void DesktopBaseImpl::sendUpdate()
{
  // Leaving here touches neither the requested region nor the handler's changes, so both wait for
  // a pass in which a client is ready.
  if (!m_extUpdSendingListener->anyClientAwaitsUpdate()) {
    m_log->info(L"nobody is ready for updates.");
    return;
  }
  UpdateContainer updCont;
  bool fullUpdate = false;
  try {
    Region region;
    {
      // Copy and clear happen under one lock. A request that arrives between them would otherwise
      // be wiped without being served; now it lands in the emptied region for the next pass.
      AutoLock al(&m_reqRegionLock);
      region = m_fullReqRegion;
      m_fullReqRegion.clear();
    }
    if (!region.isEmpty()) {
      fullUpdate = true;
      m_log->info(L"set full update request to UpdateHandler");
      // Has to come before extract(), so that the region asked for in full can be part of this
      // container.
      m_updateHandler->setFullUpdateRequested(&region);
    }
    m_log->info(L"extracting updates from UpdateHandler");
    m_updateHandler->extract(&updCont);
  } catch (const Exception &e) {
    m_log->info(L"WinDesktop::sendUpdate() failed with error:%s", e.getMessage());
    m_extDeskTermListener->onAbnormalDesktopTerminate();
  }
  // An empty container is still passed on when a full update was requested, because a client is
  // waiting for that answer.
  if (updCont.isEmpty() && !fullUpdate) {
    m_log->info(L"UpdateContainer is empty");
    return;
  }
  m_log->info(L"UpdateContainer is not empty. Updates will be given to all.");
  m_extUpdSendingListener->distributeUpdate(&updCont, m_updateHandler->cursorShape());
  m_log->info(L"Updates have been given to all.");
}
