/*
 * Turns one client's update requests and the desktop's changes into protocol messages. The
 * dispatcher thread parses client messages and stores their results under small locks, the
 * desktop's thread feeds the keeper, and both wake the sender through m_wakeEvent. Each round
 * takes the requests and pending changes, refreshes the client's frame buffer from the desktop,
 * settles size, pixel format and cache, and then writes either a size update or a normal one. What
 * was not requested or did not fit goes back to the keeper for a later request. init() has to run
 * before the first round, since it sets the size and pixel format the client starts with.
 */
#include "rfb/server/UpdateSender.h"

#include <algorithm>
#include <chrono>

#include "rfb/common/AutoLock.h"
#include "rfb/common/CapabilityDefs.h"
#include "rfb/common/ClientMsgDefs.h"
#include "rfb/common/EncodingDefs.h"
#include "rfb/common/Exception.h"
#include "rfb/common/ImageFingerprint.h"
#include "rfb/common/ServerMsgDefs.h"

namespace {
// The steady clock does not jump when the system time is set, so differences between two calls are
// true durations.
uint64_t nowMillis()
{
  using namespace std::chrono;
  return static_cast<uint64_t>(
    duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Largest coordinate a region holds.
const int MAX_COORDINATE = 32767;
} // namespace

// Announces the encodings and the freeze message, then registers this object for the four client
// messages that onRequest() handles. The pool is given the address of m_converter, so that member
// must stay declared before m_pool.
UpdateSender::UpdateSender(RfbCodeRegistrator *registrator, Desktop *desktop,
                           SenderControlInformationInterface *control, RfbOutputGate *output,
                           int id, LogWriter *log)
  : m_desktop(desktop), m_control(control), m_output(output), m_id(id), m_log(log),
    m_incrementalPending(false), m_fullPending(false), m_requestTime(0), m_busy(false),
    m_cursorUpdates(log), m_colourMapDue(false), m_videoFrozen(false),
    m_pool(&m_converter, output), m_cache(new ImageCachList), m_cachedRects(0), m_tightRects(0)
{
  registrator->addEncodingCap(EncodingDefs::COPYRECT, CapabilityDefs::STANDARD_VENDOR,
                              CapabilityDefs::SIG_COPYRECT);
  registrator->addEncodingCap(EncodingDefs::HEXTILE, CapabilityDefs::STANDARD_VENDOR,
                              CapabilityDefs::SIG_HEXTILE);
  registrator->addEncodingCap(EncodingDefs::TIGHT, CapabilityDefs::TIGHT_VENDOR,
                              CapabilityDefs::SIG_TIGHT);
  registrator->addEncodingCap(EncodingDefs::COMPR_LEVEL_0, CapabilityDefs::TIGHT_VENDOR,
                              CapabilityDefs::SIG_COMPRESSION_LEVEL);
  registrator->addEncodingCap(EncodingDefs::QUALITY_LEVEL_0, CapabilityDefs::TIGHT_VENDOR,
                              CapabilityDefs::SIG_QUALITY_LEVEL);
  registrator->addEncodingCap(EncodingDefs::RICH_CURSOR, CapabilityDefs::TIGHT_VENDOR,
                              CapabilityDefs::SIG_RICH_CURSOR);
  registrator->addEncodingCap(EncodingDefs::POINTER_POS, CapabilityDefs::TIGHT_VENDOR,
                              CapabilityDefs::SIG_POINTER_POS);
  registrator->addEncodingCap(EncodingDefs::DESKTOP_SIZE, CapabilityDefs::TIGHT_VENDOR,
                              CapabilityDefs::SIG_DESKTOP_SIZE);
  registrator->addClientMessageCap(ClientMsgDefs::VIDEO_FREEZE, CapabilityDefs::TIGHT_VENDOR,
                                   CapabilityDefs::SIG_VIDEO_FREEZE);
  registrator->regClientMessageListener(ClientMsgDefs::VIDEO_FREEZE, this);
  registrator->regClientMessageListener(ClientMsgDefs::FB_UPDATE_REQUEST, this);
  registrator->regClientMessageListener(ClientMsgDefs::SET_PIXEL_FORMAT, this);
  registrator->regClientMessageListener(ClientMsgDefs::SET_ENCODINGS, this);
}

UpdateSender::~UpdateSender()
{
  // The thread works on this object's members, so it has to end before they are destroyed.
  terminate();
  wait();
}

void UpdateSender::init(const Dimension &viewPortSize, const PixelFormat &format)
{
  {
    AutoLock al(&m_pixelFormatLock);
    m_clientFormat = format;
    m_colourMapDue = false;
  }
  AutoLock al(&m_viewPortLock);
  // The client starts out knowing this size, so sendUpdate() sends no size message until the
  // picture differs from it.
  m_toldSize = viewPortSize;
  m_viewPortSize = viewPortSize;
  m_keeper.setBorderRect(viewPortSize.getRect());
}

// Desktop positions become positions in the client's picture before they reach the keeper. With
// the view port at (100, 50), a change at (120, 60)-(140, 80) is stored as (20, 10)-(40, 30). The
// copy's source has to move by the same amount as its destination.
void UpdateSender::queueUpdates(const UpdateContainer *container, const CursorShape *cursorShape)
{
  m_log->debug(L"New updates passed to client #%d", m_id);
  Rect viewPort;
  {
    AutoLock al(&m_viewPortLock);
    viewPort = m_lastViewPort;
  }
  UpdateContainer moved(*container);
  moved.changedRegion.translate(-viewPort.left, -viewPort.top);
  moved.copiedRegion.translate(-viewPort.left, -viewPort.top);
  moved.videoRegion.translate(-viewPort.left, -viewPort.top);
  moved.copySrc.move(-viewPort.left, -viewPort.top);
  m_keeper.addUpdateContainer(moved);
  m_cursorUpdates.setShape(cursorShape);
  AutoLock al(&m_requestLock);
  // From here until sendPendingUpdate() finishes, hasPendingRequest() answers false, even if a
  // request is waiting.
  m_busy = true;
  m_wakeEvent.notify();
  m_log->debug(L"Client #%d is waking up", m_id);
}

bool UpdateSender::hasPendingRequest()
{
  AutoLock al(&m_requestLock);
  return (m_incrementalPending || m_fullPending) && !m_busy;
}

// Runs on the dispatcher thread. Each branch must read its message to the last byte, or the next
// message type would be read from the middle of this one.
void UpdateSender::onRequest(uint32_t type, RfbInputGate *input)
{
  switch (type) {
  case ClientMsgDefs::SET_PIXEL_FORMAT: readPixelFormat(input); break;
  case ClientMsgDefs::SET_ENCODINGS: readEncodings(input); break;
  case ClientMsgDefs::FB_UPDATE_REQUEST: readUpdateRequest(input); break;
  case ClientMsgDefs::VIDEO_FREEZE: {
    // Read before the lock is taken, so a slow client cannot hold up the sender, which needs the
    // same lock. The other readers keep to this order too.
    uint8_t flag = input->readUInt8();
    AutoLock al(&m_freezeLock);
    m_videoFrozen = flag != 0;
    break;
  }
  default: {
    StringStorage text;
    text.format(L"Unknown %d protocol code received", static_cast<int>(type));
    throw Exception(text.getString());
  }
  }
}

void UpdateSender::readPixelFormat(RfbInputGate *input)
{
  uint8_t padding[3];
  input->readFully(padding, 3);
  bool trueColour;
  PixelFormat pf = PixelFormat::read(input, &trueColour);
  if (pf.bitsPerPixel != 8 && pf.bitsPerPixel != 16 && pf.bitsPerPixel != 32) {
    throw Exception(L"Only 8, 16 or 32 bits per pixel supported!");
  }
  if (!trueColour && pf.bitsPerPixel != 8) {
    throw Exception(L"Only 8 bits per pixel supported with set color map entries request.");
  }
  // A client without true colour gets a fixed 8-bit layout: red in bits 0 to 2, green in bits 3 to
  // 5, blue in bits 6 and 7. The colour map sent later is built from the same layout, so the two
  // must change together.
  if (!trueColour) {
    pf.redMax = 7;
    pf.greenMax = 7;
    pf.blueMax = 3;
    pf.redShift = 0;
    pf.greenShift = 3;
    pf.blueShift = 6;
  }
  // Every component must lie inside the pixel.
  auto fits = [&](uint32_t max, uint32_t shift) {
    return shift < pf.bitsPerPixel &&
           (static_cast<uint64_t>(max) << shift) < (static_cast<uint64_t>(1) << pf.bitsPerPixel);
  };
  if (!fits(pf.redMax, pf.redShift) || !fits(pf.greenMax, pf.greenShift) ||
      !fits(pf.blueMax, pf.blueShift)) {
    throw Exception(L"Invalid pixel format requested");
  }
  AutoLock al(&m_pixelFormatLock);
  m_clientFormat = pf;
  // Set together with the format under one lock, so that sendUpdate() sees both or neither. It
  // writes the map ahead of the next pixels.
  m_colourMapDue = !trueColour;
}

void UpdateSender::readEncodings(RfbInputGate *input)
{
  input->readUInt8();
  uint16_t count = input->readUInt16();
  // The list grows as its codes arrive: a count alone does not earn a quarter megabyte.
  std::vector<int32_t> codes;
  // The list still grows to the full count, at most 65535 codes; only the first allocation is
  // limited.
  codes.reserve(std::min<size_t>(count, 32));
  for (uint16_t i = 0; i < count; i++) {
    codes.push_back(input->readInt32());
  }
  AutoLock al(&m_optionsLock);
  m_options.setEncodings(codes);
}

void UpdateSender::readUpdateRequest(RfbInputGate *input)
{
  bool incremental = input->readUInt8() != 0;
  int x = input->readUInt16();
  int y = input->readUInt16();
  int w = input->readUInt16();
  int h = input->readUInt16();
  Rect rect(x, y, x + w, y + h);
  Rect limit(0, 0, MAX_COORDINATE, MAX_COORDINATE);
  // The sums can reach 131070, beyond what a region holds. A request with x = 100 and w = 65535
  // ends at 65635 and is cut to 32767.
  rect = rect.intersection(&limit);
  m_log->detail(L"update requested (%d, %d, %dx%d, incremental = %d) by client (client #%d)",
                x, y, w, h, incremental ? 1 : 0, m_id);
  bool wake;
  {
    // Requests add up until the sender takes them, and full ones are kept apart because they are
    // answered with pixels even where nothing changed. checkForUpdates() takes the keeper's lock
    // inside this one, so code holding the keeper's lock must not ask for m_requestLock.
    AutoLock al(&m_requestLock);
    Region both;
    if (incremental) {
      m_incrementalRequested.addRect(&rect);
      m_incrementalPending = true;
    } else {
      m_fullRequested.addRect(&rect);
      m_fullPending = true;
    }
    m_requestTime = nowMillis();
    both.set(&m_incrementalRequested);
    both.add(&m_fullRequested);
    // A full request is answered even when the desktop has nothing new.
    wake = !incremental || m_keeper.checkForUpdates(both);
  }
  if (wake) {
    m_wakeEvent.notify();
    m_log->debug(L"Client #%d is waking up", m_id);
  }
  // Called after m_requestLock is released, so the desktop is free to call hasPendingRequest() on
  // this sender.
  m_desktop->onClientWantsUpdate(&rect, incremental);
}

void UpdateSender::execute()
{
  m_log->info(L"Starting update sender thread for client #%d", m_id);
  try {
    while (!stopRequested()) {
      m_wakeEvent.waitForEvent();
      // Tested again after the wait, because the wake may have come from wakeForStop() and not
      // from a request.
      if (stopRequested()) {
        break;
      }
      sendPendingUpdate();
    }
  } catch (std::exception &e) {
    const Exception *ex = dynamic_cast<const Exception *>(&e);
    if (ex != nullptr) {
      m_log->critical(L"The update sender thread caught an error and will be terminated: %s",
                      ex->getMessage());
    } else {
      m_log->critical(L"The update sender thread caught an error and will be terminated: %hs",
                      e.what());
    }
    // Without its sender the viewer would wait for ever: end the connection.
    m_control->onSenderFailed();
  }
}

void UpdateSender::sendPendingUpdate()
{
  {
    AutoLock al(&m_requestLock);
    // Marks the client as busy also when a request, and not queueUpdates(), woke the thread.
    m_busy = true;
  }
  sendUpdate();
  bool requestWhileBusy;
  {
    AutoLock al(&m_requestLock);
    m_busy = false;
    // Also true when sendUpdate() found nothing to send and put the requests back.
    requestWhileBusy = m_incrementalPending || m_fullPending;
  }
  // A request that came while this update was being sent found the client busy, and so may
  // the desktop's last change: wake the desktop, or that change would wait for the next one.
  if (requestWhileBusy) {
    const Rect nothing;
    m_desktop->onClientWantsUpdate(&nothing, true);
  }
}

// The viewer need not be told: writeRects() refers only to images in the new list, and each gets
// there after its slot has been sent again with fresh data.
void UpdateSender::resetCache()
{
  m_cache.reset(new ImageCachList);
}

// Answers all requests pending at its start with at most one framebuffer update. The order of the
// steps matters: take the requests, take the changes, refresh the buffer, lock the output, settle
// size and format, then choose and write rectangles. Any exception leaves through the caller, with
// the taken requests and changes gone.
void UpdateSender::sendUpdate()
{
  m_log->debug(L"Entered to the sendUpdate() function");
  Region ri, rf;
  bool incrementalWas, fullWas;
  uint64_t requestTime;
  {
    // Regions and flags are taken and reset under one lock. A request that arrives later counts
    // for the next round.
    AutoLock al(&m_requestLock);
    ri.set(&m_incrementalRequested);
    rf.set(&m_fullRequested);
    incrementalWas = m_incrementalPending;
    fullWas = m_fullPending;
    requestTime = m_requestTime;
    m_incrementalRequested.clear();
    m_fullRequested.clear();
    m_incrementalPending = m_fullPending = false;
  }
  // This test comes before the keeper is emptied; otherwise a wake without a request would throw
  // the pending changes away.
  if (!incrementalWas && !fullWas) {
    m_log->debug(L"No request, exiting from the sendUpdate()");
    return;
  }
  UpdateContainer u;
  m_keeper.getUpdateContainer(&u);

  EncodeOptions options;
  {
    // A copy keeps the whole round on one set of options, even if SetEncodings arrives meanwhile.
    AutoLock al(&m_optionsLock);
    options = m_options;
  }
  Encoder *encoder = m_pool.selectEncoder(options.getPreferredEncoding());

  Rect viewPort = m_control->viewPortSnapshot();
  bool viewPortChanged;
  {
    AutoLock al(&m_viewPortLock);
    // From now on queueUpdates() translates by the new view port. The changes already taken were
    // translated by the old one, which is why a moved view port makes the whole picture go out
    // below.
    viewPortChanged = viewPort != m_lastViewPort;
    m_lastViewPort = viewPort;
  }

  // Refresh the client's frame buffer from the desktop.
  Region refresh(u.changedRegion);
  refresh.add(&u.copiedRegion);
  refresh.add(&u.videoRegion);
  Rect drawn = m_cursorUpdates.getDrawnRect();
  refresh.addRect(&drawn);
  refresh.add(&rf);
  {
    // Covers full requests that came since the regions were taken. They stay pending and are
    // answered in the next round.
    AutoLock al(&m_requestLock);
    refresh.add(&m_fullRequested);
  }
  // Kept from before the refresh, which may give the buffer another format; the cache test below
  // compares the two.
  PixelFormat oldFbFormat = m_clientFb.getPixelFormat();
  // A false answer means that the desktop re-shaped the buffer (also on the first refresh,
  // when it has no size yet): its pixels go out whole; whether the client must learn a new
  // size is decided below against the size it knows.
  if (!m_desktop->copyIntoClientFrameBuffer(&m_clientFb, &refresh, &viewPort)) {
    u.screenSizeChanged = true;
    // The buffer was reshaped: fill it now, so that what goes out holds the desktop's pixels.
    Region whole(m_clientFb.getDimension().getRect());
    m_desktop->copyIntoClientFrameBuffer(&m_clientFb, &whole, &viewPort);
  }

  // Taken only after the copy from the desktop, so other writers are not held up by it, and kept
  // to the end so that no other message can land inside this one.
  AutoLock gateLock(m_output);

  Dimension told, size;
  {
    AutoLock al(&m_viewPortLock);
    told = m_toldSize;
    size = m_viewPortSize;
  }
  Rect effective(viewPort);
  // A client that cannot resize keeps the size it was told, so the picture is cut to it. Told
  // 800x600, a 1024x768 view port gives an effective 800x600 and a 640x480 one stays 640x480.
  if (!options.desktopSizeEnabled()) {
    Rect toldRect(viewPort.left, viewPort.top, viewPort.left + told.width,
                  viewPort.top + told.height);
    effective = viewPort.intersection(&toldRect);
  }
  Dimension effectiveSize(&effective);
  if (size != effectiveSize) {
    u.screenSizeChanged = true;
  }
  // Saved before told may be overwritten below; the choice between a size update and a normal one
  // needs the size the client knew until now.
  const Dimension known = told;
  const bool reshaped = u.screenSizeChanged || viewPortChanged;
  if (reshaped) {
    // A copy relies on pixels the client already shows at the source, and after a change of size
    // or view port those no longer match. The whole border is added to the changes instead.
    u.copiedRegion.clear();
    size = effectiveSize;
    if (options.desktopSizeEnabled()) {
      told = size;
    }
    {
      AutoLock al(&m_viewPortLock);
      m_viewPortSize = size;
      m_toldSize = told;
    }
    Rect border = size.getRect();
    m_keeper.setBorderRect(border);
    u.changedRegion.crop(&border);
    u.changedRegion.addRect(&border);
  }

  PixelFormat fbFormat = m_clientFb.getPixelFormat();
  PixelFormat clientFormat;
  bool colourMapDue;
  {
    AutoLock al(&m_pixelFormatLock);
    clientFormat = m_clientFormat;
    colourMapDue = m_colourMapDue;
    // Cleared as it is read, so each SetPixelFormat leads to one colour map at most.
    m_colourMapDue = false;
  }
  // Cached images hold pixels of one format and size of frame buffer; the viewer's cache holds
  // them in its own format. After a change of either, old slots must not be referred to.
  if (clientFormat != m_cacheFormat || fbFormat != m_cacheFbFormat || oldFbFormat != fbFormat ||
      u.screenSizeChanged) {
    resetCache();
    m_cacheFormat = clientFormat;
    m_cacheFbFormat = fbFormat;
  }
  if (colourMapDue) {
    writeColourMap(clientFormat);
  }
  // The encoders in the pool were given this converter, so it must be set before either kind of
  // update is encoded.
  m_converter.setPixelFormats(&clientFormat, &fbFormat);

  // A size update only when the client's picture no longer has the size the client knows
  // (from ServerInit or its last DesktopSize); otherwise the whole border, now in the changed
  // region, goes out as a normal update, so the first request is answered with pixels.
  if (reshaped && effectiveSize != known) {
    sendSizeUpdate(size, told, options);
    m_log->debug(L"Flushing output");
    m_output->flush();
    return;
  }

  m_log->debug(L"Processing normal updates");
  CursorShape shape;
  m_cursorUpdates.process(options, &u, !rf.isEmpty(), viewPort, &m_clientFb, &shape);

  bool frozen;
  {
    AutoLock al(&m_freezeLock);
    frozen = m_videoFrozen;
  }
  Region &c = u.changedRegion;
  Region &k = u.copiedRegion;
  Region &v = u.videoRegion;
  if (!options.copyRectEnabled() || frozen) {
    m_log->debug(L"CopyRect is disabled, converting to normal updates");
    c.add(&k);
    k.clear();
  }
  {
    // An area that was video last time and is not now goes out once more as a normal change,
    // replacing its last video picture. If areas A and B were video and only B still is, A joins
    // the changes and B stays out. Areas requested in full leave the video region and go out as
    // normal rectangles too.
    AutoLock al(&m_freezeLock);
    c.add(&m_previousVideo);
    v.subtract(&rf);
    c.subtract(&v);
    m_previousVideo.set(&v);
  }
  // Frozen video was already taken out of the changes, so clearing it here means that it is not
  // sent. m_previousVideo still holds it, and the next round adds it to the changes unless it is
  // video again.
  if (frozen) {
    v.clear();
  }
  c.add(&rf);
  Rect fbRect = m_clientFb.getDimension().getRect();
  v.crop(&fbRect);
  c.crop(&fbRect);
  k.crop(&fbRect);
  if (!options.encodingEnabled(EncodingDefs::TIGHT)) {
    c.add(&v);
    v.clear();
  }

  // Only what was requested goes out; the rest waits in the keeper.
  Region requested(ri);
  requested.add(&rf);
  // A copy goes out only if its destination and its source both lie wholly inside the requested
  // area. Otherwise all of it becomes a plain change, which is then divided like any other. The
  // source region is the destination shifted so that its top-left corner falls on copySrc.
  if (!k.isEmpty()) {
    Rect kb = k.getBounds();
    Region source(k);
    source.translate(u.copySrc.x - kb.left, u.copySrc.y - kb.top);
    Region outsideK(k), outsideSource(source);
    outsideK.subtract(&requested);
    outsideSource.subtract(&requested);
    if (!outsideK.isEmpty() || !outsideSource.isEmpty()) {
      c.add(&k);
      k.clear();
    }
  }
  // Computed before the two intersections below, which cut away just the parts to be kept. Video
  // left over returns to the keeper as an ordinary change.
  Region left(c);
  left.add(&v);
  left.subtract(&requested);
  c.intersect(&requested);
  v.intersect(&requested);
  m_keeper.addChangedRegion(left);

  // The message header carries the number of rectangles, so every list is complete before the
  // first byte is written.
  std::vector<Rect> rects, normal, video, copies;
  c.getRectVector(&rects);
  m_log->debug(L"Number of normal rectangles before splitting: %d", static_cast<int>(rects.size()));
  for (const Rect &r : rects) {
    encoder->splitForEncoding(&r, &normal, &m_clientFb, &options);
  }
  Encoder *jpeg = nullptr;
  if (!v.isEmpty()) {
    m_log->debug(L"Video region is not empty");
    jpeg = m_pool.getJpegEncoder();
    rects.clear();
    v.getRectVector(&rects);
    for (const Rect &r : rects) {
      jpeg->splitForEncoding(&r, &video, &m_clientFb, &options);
    }
  }
  k.getRectVector(&copies);
  m_log->debug(L"Number of normal rectangles: %d", static_cast<int>(normal.size()));
  m_log->debug(L"Number of video rectangles: %d", static_cast<int>(video.size()));
  m_log->debug(L"Number of CopyRect rectangles: %d", static_cast<int>(copies.size()));
  size_t total = normal.size() + video.size() + copies.size();
  if (u.cursorPosChanged) {
    m_log->debug(L"Adding a pseudo-rectangle for cursor position update");
    total++;
  }
  if (u.cursorShapeChanged) {
    m_log->debug(L"Adding a pseudo-rectangle for cursor shape update");
    total++;
  }
  m_log->debug(L"Total number of rectangles and pseudo-rectangles: %d", static_cast<int>(total));
  if (total > 0xFFFF) {
    // More than one update can carry: send the first part, keep the rest.
    Region rest;
    // The count field has 16 bits. With 70000 normal, 100 video and 1 copy rectangle, 65535 - 1 -
    // 100 - 2 = 65432 normal ones are sent and 4568 go back to the keeper. Two places are held for
    // the cursor pseudo-rectangles, whether or not they are used.
    for (size_t i = 0xFFFF - copies.size() - video.size() - 2; i < normal.size(); i++) {
      rest.addRect(&normal[i]);
    }
    normal.resize(0xFFFF - copies.size() - video.size() - 2);
    m_keeper.addChangedRegion(rest);
    total = normal.size() + video.size() + copies.size() + (u.cursorPosChanged ? 1 : 0) +
            (u.cursorShapeChanged ? 1 : 0);
  }
  if (total > 0) {
    m_log->debug(L"Sending FramebufferUpdate message header");
    m_output->writeUInt8(ServerMsgDefs::FB_UPDATE);
    m_output->writeUInt8(0);
    m_output->writeUInt16(static_cast<uint16_t>(total));
    if (u.cursorPosChanged) {
      m_log->debug(L"Sending cursor position update");
      // The position travels in the x and y fields; the size is zero and no data follows.
      Point p = m_cursorUpdates.getReportedPosition();
      m_output->writeUInt16(static_cast<uint16_t>(p.x));
      m_output->writeUInt16(static_cast<uint16_t>(p.y));
      m_output->writeUInt16(0);
      m_output->writeUInt16(0);
      m_output->writeInt32(EncodingDefs::POINTER_POS);
    }
    if (u.cursorShapeChanged) {
      m_log->debug(L"Sending cursor shape update");
      writeRichCursor(shape, clientFormat);
    }
    // Copies go ahead of all pixel data, because the client copies from what it shows at that
    // moment. New pixels written first could overwrite the source.
    if (!copies.empty()) {
      m_log->debug(L"Sending CopyRect rectangles");
      Rect kb = k.getBounds();
      for (const Rect &r : copies) {
        m_output->writeUInt16(static_cast<uint16_t>(r.left));
        m_output->writeUInt16(static_cast<uint16_t>(r.top));
        m_output->writeUInt16(static_cast<uint16_t>(r.getWidth()));
        m_output->writeUInt16(static_cast<uint16_t>(r.getHeight()));
        m_output->writeInt32(EncodingDefs::COPYRECT);
        // Each piece keeps its offset within the copied area. If that area starts at x = 100 and
        // its source at 40, a piece at 130 is copied from 70.
        m_output->writeUInt16(static_cast<uint16_t>(u.copySrc.x + r.left - kb.left));
        m_output->writeUInt16(static_cast<uint16_t>(u.copySrc.y + r.top - kb.top));
      }
    }
    m_log->debug(L"Time between request and a point before send and coding (in milliseconds): %u",
                 static_cast<unsigned>(nowMillis() - requestTime));
    // jpeg is not null here, since video is filled only in the branch that sets it.
    if (!video.empty()) {
      m_log->debug(L"Sending video rectangles");
      writeRects(video, jpeg, &m_clientFb, options);
    }
    m_log->debug(L"Sending normal rectangles");
    writeRects(normal, encoder, &m_clientFb, options);
    m_log->debug(L"Time between request and answer is (in milliseconds): %u",
                 static_cast<unsigned>(nowMillis() - requestTime));
  } else {
    m_log->debug(L"Nothing to send, restoring requested regions");
    // The client is still owed an answer, so the requests are merged with those that came
    // meanwhile. The flags are restored on their own because a request for an empty rectangle
    // leaves no trace in the regions.
    AutoLock al(&m_requestLock);
    m_fullRequested.add(&rf);
    m_incrementalRequested.add(&ri);
    m_fullPending = m_fullPending || fullWas;
    m_incrementalPending = m_incrementalPending || incrementalWas;
  }
  // Must follow the last encoder call, which still reads the buffer in the state process() left it
  // in.
  m_cursorUpdates.restoreFrameBuffer(&m_clientFb);
  m_log->debug(L"Flushing output");
  // Needed even with no rectangles, as a colour map may have been written.
  m_output->flush();
}

// Writes a header and a body for each rectangle. For Tight, an image already in the cache is
// replaced by its slot number, and a new one is sent with the slot it is to occupy. The caller
// must hold the output's lock and have counted these rectangles in the message header.
void UpdateSender::writeRects(const std::vector<Rect> &rects, Encoder *encoder,
                              const FrameBuffer *fb, const EncodeOptions &options)
{
  const bool tight = encoder->getCode() == EncodingDefs::TIGHT;
  encoder->setLogWriter(tight ? m_log : nullptr);
  for (const Rect &r : rects) {
    m_output->writeUInt16(static_cast<uint16_t>(r.left));
    m_output->writeUInt16(static_cast<uint16_t>(r.top));
    m_output->writeUInt16(static_cast<uint16_t>(r.getWidth()));
    m_output->writeUInt16(static_cast<uint16_t>(r.getHeight()));
    if (!tight) {
      m_output->writeInt32(encoder->getCode());
      encoder->encodeRectangle(&r, fb, &options);
      continue;
    }
    ImageFingerprint fingerprint = ImageFingerprint::compute(&r, fb);
    int candidate = 0;
    // A negative answer means no match; candidate then names the slot to overwrite if the cache is
    // full.
    int slot = m_cache->findImage(&r, fb, fingerprint, &candidate);
    if (slot >= 0) {
      m_output->writeInt32(EncodingDefs::CACHED_RECT);
      m_output->writeUInt32(static_cast<uint32_t>(slot));
      m_cachedRects++;
      m_log->detail(L"Rectangle (%d, %d, %dx%d) sent from the image cache slot %d", r.left,
                    r.top, r.getWidth(), r.getHeight(), slot);
      continue;
    }
    int inUse = m_cache->getSlotsInUse();
    // Slots fill in order from 0: with 5 in use, the new image goes to slot 5. Once all are taken,
    // candidate is reused.
    slot = inUse < ImageCachList::SLOT_COUNT ? inUse : candidate;
    m_output->writeInt32(EncodingDefs::TIGHT);
    m_output->writeUInt32(static_cast<uint32_t>(slot));
    encoder->encodeRectangle(&r, fb, &options);
    // Stored under the number just written, so that a later reference means the same image on both
    // sides. This comes after encoding, so a failed rectangle is not recorded as sent.
    m_cache->storeImage(&r, fb, fingerprint, slot);
    m_tightRects++;
  }
}

// The hot spot takes the place of the position in the rectangle header. The pixels follow in the
// client's format, then the mask.
void UpdateSender::writeRichCursor(const CursorShape &shape, const PixelFormat &clientFormat)
{
  Dimension d = shape.getDimension();
  Point hot = shape.getHotSpot();
  m_output->writeUInt16(static_cast<uint16_t>(hot.x));
  m_output->writeUInt16(static_cast<uint16_t>(hot.y));
  m_output->writeUInt16(static_cast<uint16_t>(d.width));
  m_output->writeUInt16(static_cast<uint16_t>(d.height));
  m_output->writeInt32(EncodingDefs::RICH_CURSOR);
  // An empty shape is just the header, with neither pixels nor mask.
  if (d.isEmpty()) {
    return;
  }
  // A converter of its own, because m_converter is set up for the frame buffer's format, which the
  // shape need not share, and is still needed for the rectangles that follow.
  PixelConverter converter;
  PixelFormat shapeFormat = shape.getPixelFormat();
  converter.setPixelFormats(&clientFormat, &shapeFormat);
  Rect whole = d.getRect();
  const FrameBuffer *converted = converter.convert(&whole, shape.getPixels());
  size_t rowBytes = static_cast<size_t>(d.width) * (clientFormat.bitsPerPixel / 8);
  for (int y = 0; y < d.height; y++) {
    m_output->writeFully(converted->pixelPointer(0, y), rowBytes);
  }
  if (shape.getMask() != nullptr) {
    m_output->writeFully(shape.getMask(), shape.getMaskSize());
  } else {
    // A shape without a mask is sent with all mask bits set, so that every pixel of it shows.
    std::vector<uint8_t> opaque(CursorShape::maskSizeFor(d.width, d.height), 0xFF);
    m_output->writeFully(opaque.data(), opaque.size());
  }
}

// Sends 256 entries starting at index 0, each the 16-bit colour that the client's layout gives to
// that pixel value. With maxima 7, 7, 3 and shifts 0, 3, 6, value 197 has red 5, green 0 and blue
// 3, giving 46810, 0 and 65535. A zero maximum yields 0 and avoids a division by zero.
void UpdateSender::writeColourMap(const PixelFormat &pf)
{
  m_output->writeUInt8(ServerMsgDefs::SET_COLOR_MAP_ENTRIES);
  m_output->writeUInt8(0);
  m_output->writeUInt16(0);
  m_output->writeUInt16(256);
  auto level = [](uint32_t i, uint32_t shift, uint32_t max) {
    return static_cast<uint16_t>(max == 0 ? 0 : ((i >> shift) & max) * 65535 / max);
  };
  for (uint32_t i = 0; i < 256; i++) {
    m_output->writeUInt16(level(i, pf.redShift, pf.redMax));
    m_output->writeUInt16(level(i, pf.greenShift, pf.greenMax));
    m_output->writeUInt16(level(i, pf.blueShift, pf.blueMax));
  }
}

void UpdateSender::sendSizeUpdate(const Dimension &size, const Dimension &told,
                                  const EncodeOptions &options)
{
  m_log->debug(L"Screen size changed or full region requested");
  // The new size is one pseudo-rectangle without pixel data; the pixels follow with a later
  // request.
  if (options.desktopSizeEnabled()) {
    m_log->debug(L"Desktop resize is enabled, sending NewFBSize %dx%d", size.width, size.height);
    m_output->writeUInt8(ServerMsgDefs::FB_UPDATE);
    m_output->writeUInt8(0);
    m_output->writeUInt16(1);
    m_output->writeUInt16(0);
    m_output->writeUInt16(0);
    m_output->writeUInt16(static_cast<uint16_t>(size.width));
    m_output->writeUInt16(static_cast<uint16_t>(size.height));
    m_output->writeInt32(EncodingDefs::DESKTOP_SIZE);
  } else {
    m_log->debug(L"Desktop resize is disabled, sending blank screen");
    // The client's window keeps its told size, so a full picture of that size is built: zero
    // pixels with the frame buffer laid over them from the top-left corner. Told 800x600 with a
    // 640x480 picture, the rest on the right and below goes out blank and covers what was shown
    // there.
    FrameBuffer screen;
    PixelFormat pf = m_clientFb.getPixelFormat();
    screen.setProperties(&told, &pf);
    Rect whole = told.getRect();
    screen.fillRect(&whole, 0);
    screen.copyFrom(&whole, &m_clientFb, 0, 0);
    std::vector<Rect> pieces;
    Encoder *encoder = m_pool.getCurrent();
    encoder->splitForEncoding(&whole, &pieces, &screen, &options);
    m_output->writeUInt8(ServerMsgDefs::FB_UPDATE);
    m_output->writeUInt8(0);
    m_output->writeUInt16(static_cast<uint16_t>(pieces.size()));
    writeRects(pieces, encoder, &screen, options);
  }
  m_log->debug(L"Dazzle changed region");
  // Makes the next request bring the whole picture. sendUpdate() has already set the keeper's
  // border to this size, so the rectangle is not cut down to the old one.
  m_keeper.addChangedRect(size.getRect());
}
