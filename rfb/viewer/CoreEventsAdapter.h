#ifndef RFB_VIEWER_COREEVENTSADAPTER_H
#define RFB_VIEWER_COREEVENTSADAPTER_H

#include "rfb/common/AuthException.h"
#include "rfb/common/Exception.h"
#include "rfb/common/FrameBuffer.h"
#include "rfb/common/Rect.h"
#include "rfb/common/RfbOutputGate.h"
#include "rfb/common/StringStorage.h"

// What the viewer core reports to its window. Threads: onEstablished runs on the thread that
// called RemoteViewerCore::start; onConnected, onBell, onCutText, onDisconnect, onAuthError and
// onError on the core's protocol thread; onFrameBufferRectChanged and
// onFrameBufferFormatChanged on the update notifier's thread while it holds the frame-buffer
// lock. The core catches and logs whatever an operation throws. The adapter must outlive the
// core (or at least its stop()).
class CoreEventsAdapter
{
public:
  virtual ~CoreEventsAdapter() {}

  virtual void onBell() {}
  // The server's clipboard text.
  virtual void onCutText(const StringStorage *cutText) {}
  // The channel to the peer exists.
  virtual void onEstablished() {}
  // The handshake is done; the gate may be used to send messages (under its lock).
  virtual void onConnected(RfbOutputGate *output) {}
  virtual void onDisconnect(const StringStorage *message) {}
  virtual void onAuthError(const AuthException *exception) { onError(exception); }
  virtual void onError(const Exception *exception) {}
  // The rectangle of the frame buffer changed.
  virtual void onFrameBufferRectChanged(const FrameBuffer *fb, const Rect *rect) {}
  // The frame buffer's size or pixel format changed.
  virtual void onFrameBufferFormatChanged(const FrameBuffer *fb) {}
};

#endif
