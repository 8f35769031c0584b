#ifndef RFB_VIEWER_REMOTEVIEWERCORE_H
#define RFB_VIEWER_REMOTEVIEWERCORE_H

#include "rfb/common/FrameBuffer.h"
#include "rfb/common/ImageCachList.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/Point.h"
#include "rfb/common/RfbCapabilityInfo.h"
#include "rfb/common/RfbInputGate.h"
#include "rfb/common/RfbOutputGate.h"
#include "rfb/common/StringStorage.h"
#include "rfb/common/Thread.h"
#include "rfb/viewer/CapabilitiesManager.h"
#include "rfb/viewer/CapsContainer.h"
#include "rfb/viewer/CoreEventsAdapter.h"
#include "rfb/viewer/DecoderRegistry.h"
#include "rfb/viewer/FbUpdateNotifier.h"
#include "rfb/viewer/ViewerTunnel.h"

#include <map>
#include <memory>

// The RFB viewer engine for one peer's shared desktop. start() opens the channel through the
// ViewerTunnel on the calling (GUI) thread; the protocol then runs on the core's own thread,
// decoding into the shown frame buffer, and the update notifier tells the window what changed.
// The window sends keys and pointer moves from its thread. A core is started once; stop() (or
// the destructor) ends it, and it is deleted afterwards.
class RemoteViewerCore : public CapabilitiesManager, public Thread
{
public:
  // Sizes the viewer accepts from a server before allocating anything for them.
  // 8K UHD (7680 x 4320) fits.
  static constexpr int64_t MAX_FRAME_BUFFER_PIXELS = static_cast<int64_t>(40) << 20;
  static constexpr int MAX_CURSOR_SIDE = 1024;
  static constexpr uint32_t MAX_DESKTOP_NAME_LENGTH = 4096;

  // The logger may be null.
  RemoteViewerCore(ViewerTunnel *tunnel, Logger *logger);
  ~RemoteViewerCore() override;

  // Throws Exception for a null adapter, a second start, or when no channel can be opened.
  void start(const StringStorage *peer, CoreEventsAdapter *adapter, bool sharedFlag);
  // Instead of start(): the whole session runs on the calling thread, which returns when the
  // protocol ends; the window hears of each server message's changes at its end, from this
  // thread. The core then counts as started (a later start() fails). For tools that replay a
  // server's bytes through a channel of their own.
  void runOnCallingThread(const StringStorage *peer, CoreEventsAdapter *adapter,
                          bool sharedFlag);
  // Closes this viewer's channel, ends both threads and frees the gates. Safe to call twice.
  void stop(const StringStorage *peer = nullptr);

  // From the window's thread; nothing is sent before the handshake has finished or after stop.
  void sendKeyboardEvent(bool downFlag, uint32_t keySym);
  void sendPointerEvent(uint8_t buttonMask, const Point *position);

  // The largest frame buffer, in pixels, taken from the server (before start);
  // MAX_FRAME_BUFFER_PIXELS unless set. A larger one ends the connection.
  void setFrameBufferLimit(int64_t pixels) { m_frameBufferLimit = pixels; }

  // Leaves an encoding out of SetEncodings (before start). Standard servers' Tight carries no
  // cache slot, so a viewer of such a server leaves Tight out.
  void disableEncoding(int32_t code);
  std::vector<int32_t> getEncodings() const { return m_decoderRegistry.getEncodings(); }

  // A copy of the shown frame buffer, taken under the frame-buffer lock.
  bool copyFrameBuffer(FrameBuffer *copy);
  StringStorage getRemoteDesktopName();
  bool isConnected();

  // CapabilitiesManager
  void addAuthCapability(AuthHandler *handler, uint32_t code, const char *vendor,
                         const char *name, const StringStorage &desc) override;
  void addServerMsgCapability(ServerMessageListener *listener, uint32_t code,
                              const char *vendor, const char *name,
                              const StringStorage &desc) override;
  void addClientMsgCapability(uint32_t code, const char *vendor, const char *name,
                              const StringStorage &desc) override;
  void addEncodingCapability(Decoder *decoder, int priority, int32_t code, const char *vendor,
                             const char *name, const StringStorage &desc) override;
  void getEnabledClientMsgCapabilities(std::vector<int32_t> *codes) override;
  void getEnabledServerMsgCapabilities(std::vector<int32_t> *codes) override;
  void getEnabledEncodingCapabilities(std::vector<int32_t> *codes) override;

protected:
  void execute() override;

private:
  // What start() and runOnCallingThread() do before the protocol runs.
  void prepareStart(const StringStorage *peer, CoreEventsAdapter *adapter, bool sharedFlag);
  void connect(const StringStorage *peer);
  void exchangeInitMessages();
  void readServerCapabilities();
  void applyFramebufferProperties(const Dimension &dimension, const PixelFormat &pf);
  void sendEncodings();
  void requestFramebufferUpdate(bool incremental);

  void receiveMessages();
  uint32_t readMessageType();
  void handleFramebufferUpdate();
  // False at a LastRect rectangle.
  bool handleRectangle();
  void handleCursorShape(const Rect &rect);
  void handleSetColourMapEntries();
  void handleBell();
  void handleServerCutText();

  void stopNotifier();
  // Tell the adapter; whatever it throws is logged and goes no further.
  void notifyDisconnect(const StringStorage *message);
  void notifyError(const Exception *error);

  LogWriter m_logWriter;
  DecoderRegistry m_decoderRegistry;

  LocalMutex m_fbLock;
  FrameBuffer m_frameBuffer;
  FrameBuffer m_secondFrameBuffer;
  FbUpdateNotifier m_fbUpdateNotifier;

  CapsContainer m_authCaps;
  CapsContainer m_clientMsgCaps;
  CapsContainer m_serverMsgCaps;
  CapsContainer m_encodingCaps;
  std::map<uint32_t, AuthHandler *> m_authHandlers;
  std::map<uint32_t, ServerMessageListener *> m_serverMsgHandlers;
  std::map<int32_t, std::pair<Decoder *, int>> m_extraDecoders;

  LocalMutex m_startLock;
  bool m_isStarted;
  bool m_wasResumed;
  // The protocol runs on the caller's thread, with no notifier thread.
  bool m_notifyInline;
  LocalMutex m_connectLock;
  bool m_isConnected;
  LocalMutex m_refreshLock;
  bool m_isNeedRefresh;
  bool m_sharedFlag;
  LocalMutex m_nameLock;
  StringStorage m_remoteDesktopName;
  int m_major;
  int m_minor;
  bool m_isTight;
  int64_t m_frameBufferLimit;

  ViewerTunnel *m_tunnel;
  ImageCachList m_imageCache;

  // Guards the gates' lifetime against the window's thread.
  LocalMutex m_gateLock;
  std::shared_ptr<Channel> m_channel;
  std::unique_ptr<RfbInputGate> m_input;
  std::unique_ptr<RfbOutputGate> m_output;
  // The protocol thread's reader over the input gate (valid while execute() runs).
  DataInputStream *m_reader;

  CoreEventsAdapter *m_adapter;
};

#endif
