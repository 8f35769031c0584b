#ifndef RFB_SERVER_UPDATESENDER_H
#define RFB_SERVER_UPDATESENDER_H

#include <atomic>
#include <memory>

#include "rfb/common/FrameBuffer.h"
#include "rfb/common/ImageCachList.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/PixelConverter.h"
#include "rfb/common/RfbOutputGate.h"
#include "rfb/common/Thread.h"
#include "rfb/common/WindowsEvent.h"
#include "rfb/server/CursorUpdates.h"
#include "rfb/server/Desktop.h"
#include "rfb/server/EncodeOptions.h"
#include "rfb/server/EncoderPool.h"
#include "rfb/server/RfbCodeRegistrator.h"
#include "rfb/server/SenderControlInformationInterface.h"
#include "rfb/server/UpdateKeeper.h"

// Answers one client's FramebufferUpdateRequests on a thread of its own: it keeps the client's
// pending updates, a copy of the client's frame buffer, its encodings and pixel format and the
// server's half of the image cache, and writes each FramebufferUpdate whole under the output
// gate's lock. It also handles SetPixelFormat, SetEncodings and the video-freeze message on
// the dispatcher thread. When sending fails, the connection is closed (through the client).
// Created suspended: the owner starts the thread with resume() once init() has run.
class UpdateSender : public Thread, public RfbDispatcherListener
{
public:
  UpdateSender(RfbCodeRegistrator *registrator, Desktop *desktop,
               SenderControlInformationInterface *control, RfbOutputGate *output, int id,
               LogWriter *log);
  ~UpdateSender() override;

  void init(const Dimension &viewPortSize, const PixelFormat &format);
  // Desktop's thread (through the manager).
  void queueUpdates(const UpdateContainer *container, const CursorShape *cursorShape);
  void noteClientPointer() { m_cursorUpdates.noteClientPointer(); }
  bool hasPendingRequest();
  // Answers the pending requests on the calling thread, as the sender's thread does when woken;
  // throws what sending throws. For a sender whose thread is never started.
  void sendPendingUpdate();

  void onRequest(uint32_t type, RfbInputGate *input) override;

  // Counters for tests and logs: rectangles sent as cache references and as new Tight data.
  uint32_t getCachedRectCount() const { return m_cachedRects; }
  uint32_t getTightRectCount() const { return m_tightRects; }

protected:
  void execute() override;
  void wakeForStop() override { m_wakeEvent.notify(); }

private:
  void readPixelFormat(RfbInputGate *input);
  void readEncodings(RfbInputGate *input);
  void readUpdateRequest(RfbInputGate *input);
  void sendUpdate();
  void writeColourMap(const PixelFormat &pf);
  void writeRects(const std::vector<Rect> &rects, Encoder *encoder, const FrameBuffer *fb,
                  const EncodeOptions &options);
  void writeRichCursor(const CursorShape &shape, const PixelFormat &clientFormat);
  void sendSizeUpdate(const Dimension &size, const Dimension &told, const EncodeOptions &opts);
  void resetCache();

  WindowsEvent m_wakeEvent;
  Desktop *m_desktop;
  SenderControlInformationInterface *m_control;
  RfbOutputGate *m_output;
  int m_id;
  LogWriter *m_log;

  LocalMutex m_requestLock;
  Region m_incrementalRequested;
  Region m_fullRequested;
  bool m_incrementalPending;
  bool m_fullPending;
  uint64_t m_requestTime;
  bool m_busy;

  LocalMutex m_viewPortLock;
  Rect m_lastViewPort;
  Dimension m_toldSize;
  Dimension m_viewPortSize;

  FrameBuffer m_clientFb;
  UpdateKeeper m_keeper;
  CursorUpdates m_cursorUpdates;

  LocalMutex m_optionsLock;
  EncodeOptions m_options;

  LocalMutex m_pixelFormatLock;
  PixelFormat m_clientFormat;
  bool m_colourMapDue;
  PixelFormat m_cacheFormat;
  PixelFormat m_cacheFbFormat;

  LocalMutex m_freezeLock;
  bool m_videoFrozen;
  Region m_previousVideo;

  PixelConverter m_converter;
  EncoderPool m_pool;
  std::unique_ptr<ImageCachList> m_cache;
  std::atomic<uint32_t> m_cachedRects;
  std::atomic<uint32_t> m_tightRects;
};

#endif
