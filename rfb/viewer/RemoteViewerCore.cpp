/*
 * Runs the client side of one RFB connection, from opening the channel to the last message. Both
 * entry points go through prepareStart, which claims the core and connects; execute then does the
 * handshake, authentication and initialisation, announces the encodings and loops in
 * receiveMessages. handleRectangle hands pixel data to a decoder or the image cache, which work on
 * m_frameBuffer with m_fbLock, and m_fbUpdateNotifier carries the changes to the adapter. Input
 * events may come from other threads, so m_gateLock guards the lifetime of the gates and the
 * output gate's own lock keeps each message whole.
 */
#include "rfb/viewer/RemoteViewerCore.h"

#include "rfb/common/AnsiStringStorage.h"
#include "rfb/common/AuthException.h"
#include "rfb/common/AutoLock.h"
#include "rfb/common/ClientMsgDefs.h"
#include "rfb/common/CutTextDefs.h"
#include "rfb/common/EncodingDefs.h"
#include "rfb/common/IOException.h"
#include "rfb/common/RfbVersion.h"
#include "rfb/common/SecurityDefs.h"
#include "rfb/common/ServerMsgDefs.h"
#include "rfb/viewer/BoundedReader.h"
#include "rfb/viewer/CopyRectDecoder.h"
#include "rfb/viewer/DecoderOfRectangle.h"
#include "rfb/viewer/DesktopSizeDecoder.h"
#include "rfb/viewer/HexTileDecoder.h"
#include "rfb/viewer/LastRectDecoder.h"
#include "rfb/viewer/PointerPosDecoder.h"
#include "rfb/viewer/RawDecoder.h"
#include "rfb/viewer/ReadAheadStream.h"
#include "rfb/viewer/RichCursorDecoder.h"
#include "rfb/viewer/RreDecoder.h"
#include "rfb/viewer/TightDecoder.h"
#include "rfb/viewer/ViewerHandshake.h"
#include "rfb/viewer/ZrleDecoder.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

RemoteViewerCore::RemoteViewerCore(ViewerTunnel *tunnel, Logger *logger)
  : m_logWriter(logger),
    m_decoderRegistry(&m_logWriter),
    m_fbUpdateNotifier(&m_frameBuffer, &m_fbLock, &m_logWriter),
    m_isStarted(false),
    m_wasResumed(false),
    m_notifyInline(false),
    m_isConnected(false),
    m_isNeedRefresh(false),
    m_sharedFlag(false),
    m_major(0),
    m_minor(0),
    m_isTight(false),
    m_frameBufferLimit(MAX_FRAME_BUFFER_PIXELS),
    m_tunnel(tunnel),
    m_reader(nullptr),
    m_adapter(nullptr)
{
  // The second argument is the decoder's priority: CopyRect has the highest at 10, Raw the lowest
  // of the real encodings at 0, and the pseudo-encodings take -1. The registry holds these objects
  // from here on.
  m_decoderRegistry.addDecoder(new RawDecoder(&m_logWriter), 0);
  m_decoderRegistry.addDecoder(new CopyRectDecoder(&m_logWriter), 10);
  m_decoderRegistry.addDecoder(new RreDecoder(&m_logWriter), 1);
  m_decoderRegistry.addDecoder(new HexTileDecoder(&m_logWriter), 4);
  m_decoderRegistry.addDecoder(new TightDecoder(&m_logWriter), 9);
  m_decoderRegistry.addDecoder(new ZrleDecoder(&m_logWriter), 9);
  m_decoderRegistry.addDecoder(new DesktopSizeDecoder(&m_logWriter), -1);
  m_decoderRegistry.addDecoder(new LastRectDecoder(&m_logWriter), -1);
  m_decoderRegistry.addDecoder(new PointerPosDecoder(&m_logWriter), -1);
  m_decoderRegistry.addDecoder(new RichCursorDecoder(&m_logWriter), -1);
}

RemoteViewerCore::~RemoteViewerCore()
{
  // An exception that left a destructor would end the program, so a failure while stopping is
  // swallowed.
  try {
    stop(nullptr);
  } catch (...) {
  }
  for (auto &entry : m_extraDecoders) {
    // An extra decoder that readServerCapabilities moved into the registry is left to the
    // registry; one that was never moved still belongs to this map.
    if (m_decoderRegistry.getDecoder(entry.first) != entry.second.first) {
      delete entry.second.first;
    }
  }
}

void RemoteViewerCore::start(const StringStorage *peer, CoreEventsAdapter *adapter,
                             bool sharedFlag)
{
  prepareStart(peer, adapter, sharedFlag);
  // The notifier's thread starts before the protocol thread, so it is already running when the
  // first change is reported.
  m_fbUpdateNotifier.resume();
  resume();
  m_logWriter.info(L"Remote viewer core is started");
}

void RemoteViewerCore::runOnCallingThread(const StringStorage *peer, CoreEventsAdapter *adapter,
                                          bool sharedFlag)
{
  prepareStart(peer, adapter, sharedFlag);
  // The notifier's thread is not started in this mode. The flag makes receiveMessages deliver the
  // changes itself after each message, and execute returns only when the connection is over.
  m_notifyInline = true;
  execute();
}

void RemoteViewerCore::prepareStart(const StringStorage *peer, CoreEventsAdapter *adapter,
                                    bool sharedFlag)
{
  m_logWriter.info(L"Starting remote viewer core...");
  if (adapter == nullptr) {
    throw Exception(L"Remote viewer core is not started: adapter is 0");
  }
  {
    // The test and the claim share one lock, so of two simultaneous callers only one gets through.
    // m_isStarted falls back to false when a run ends, but m_wasResumed stays set, so a core that
    // has connected once refuses a second start.
    AutoLock al(&m_startLock);
    if (m_isStarted || m_wasResumed) {
      throw Exception(L"Remote viewer core is already started");
    }
    m_isStarted = true;
  }
  m_sharedFlag = sharedFlag;
  m_adapter = adapter;
  // The adapter has to be in place before connect, which already calls onEstablished on it.
  m_fbUpdateNotifier.attachAdapter(adapter);
  m_logWriter.info(L"Protocol stage is \"Connection establishing\".");
  try {
    connect(peer);
  } catch (...) {
    // A failed connection releases the claim. m_wasResumed is still false at this point, so the
    // caller may try again with the same core.
    AutoLock al(&m_startLock);
    m_isStarted = false;
    throw;
  }
  AutoLock al(&m_startLock);
  m_wasResumed = true;
}

void RemoteViewerCore::connect(const StringStorage *peer)
{
  // Without a tunnel there is no way to reach the peer; the null channel then takes the same path
  // as a tunnel that returned none.
  Channel *channel = m_tunnel != nullptr ? m_tunnel->openChannel(peer) : nullptr;
  if (channel == nullptr) {
    // A missing channel is never used.
    throw Exception(L"Remote viewer core: no channel to the peer");
  }
  {
    AutoLock al(&m_gateLock);
    // The old gates go before the channel they were built on is replaced. The new channel is owned
    // through m_channel from here, and both new gates are built from that shared pointer.
    m_output.reset();
    m_input.reset();
    m_channel.reset(channel);
    m_input.reset(new RfbInputGate(m_channel));
    m_output.reset(new RfbOutputGate(m_channel));
  }
  m_logWriter.info(L"Connection is established");
  try {
    // What the adapter throws is logged and dropped, so a failing callback does not undo a
    // connection that is already open.
    m_adapter->onEstablished();
  } catch (const Exception &e) {
    m_logWriter.error(L"Error in CoreEventsAdapter::onEstablished(): %s", e.getMessage());
  } catch (...) {
    m_logWriter.error(L"Unknown error in CoreEventsAdapter::onEstablished()");
  }
}

void RemoteViewerCore::stop(const StringStorage *peer)
{
  // Only this viewer's own channel is closed; a blocked read of the core's thread then fails.
  std::shared_ptr<Channel> channel;
  {
    AutoLock al(&m_gateLock);
    // The local copy keeps the channel alive after the lock is released, so it can be closed
    // without holding m_gateLock.
    channel = m_channel;
  }
  if (channel) {
    if (m_tunnel != nullptr) {
      m_tunnel->closeChannel(peer);
    }
    channel->close();
  }
  // Both threads are told to end before either is waited for.
  m_fbUpdateNotifier.terminate();
  terminate();
  m_fbUpdateNotifier.wait();
  // The core's thread is waited for whenever it ran, so that it has returned before the gates
  // or the core go away.
  wait();
  {
    AutoLock al(&m_connectLock);
    m_isConnected = false;
  }
  {
    AutoLock al(&m_gateLock);
    // The send methods hold m_gateLock and test m_output, so after this block a late key or
    // pointer event returns quietly instead of using a deleted gate.
    m_output.reset();
    m_input.reset();
    m_channel.reset();
  }
  AutoLock al(&m_startLock);
  m_isStarted = false;
}

void RemoteViewerCore::disableEncoding(int32_t code)
{
  // sendEncodings builds its list from the registry, so the code must be removed before that step
  // to stay unannounced. A pixel rectangle that still arrives with it finds no decoder and ends
  // the connection.
  m_decoderRegistry.removeDecoder(code);
}

bool RemoteViewerCore::isConnected()
{
  AutoLock al(&m_connectLock);
  return m_isConnected;
}

StringStorage RemoteViewerCore::getRemoteDesktopName()
{
  AutoLock al(&m_nameLock);
  return m_remoteDesktopName;
}

bool RemoteViewerCore::copyFrameBuffer(FrameBuffer *copy)
{
  // The lock keeps the size, format and pixels consistent with each other while they are copied.
  AutoLock al(&m_fbLock);
  return copy->clone(&m_frameBuffer);
}

void RemoteViewerCore::sendKeyboardEvent(bool downFlag, uint32_t keySym)
{
  // Held until the event is written, so stop cannot delete m_output halfway through. The order of
  // locks is m_gateLock, then m_connectLock, then the gate's own lock; new code must keep it.
  AutoLock gates(&m_gateLock);
  {
    AutoLock al(&m_connectLock);
    if (!m_isConnected || !m_output) {
      return;
    }
  }
  // Key values are never written to the log.
  m_logWriter.debug(L"Sending key event...");
  {
    // The protocol thread writes its update requests through this gate without m_gateLock, so only
    // the gate's own lock stops the two messages from mixing. The key message is 1 + 1 + 2 + 4 = 8
    // bytes, the third and fourth being padding.
    AutoLock al(m_output.get());
    m_output->writeUInt8(ClientMsgDefs::KEYBOARD_EVENT);
    m_output->writeUInt8(downFlag ? 1 : 0);
    m_output->writeUInt16(0);
    m_output->writeUInt32(keySym);
    m_output->flush();
  }
  m_logWriter.debug(L"Key event is sent");
}

void RemoteViewerCore::sendPointerEvent(uint8_t buttonMask, const Point *position)
{
  {
    AutoLock gates(&m_gateLock);
    {
      AutoLock al(&m_connectLock);
      if (!m_isConnected || !m_output) {
        return;
      }
    }
    m_logWriter.debug(L"Sending pointer event 0x%X, (%d, %d)...", buttonMask, position->x,
                      position->y);
    {
      AutoLock al(m_output.get());
      m_output->writeUInt8(ClientMsgDefs::POINTER_EVENT);
      m_output->writeUInt8(buttonMask);
      // The wire has 16 unsigned bits for each coordinate. A pointer dragged to x = -5 is sent as
      // 0 and x = 70000 as 65535; a bare cast would wrap them to 65531 and 4464.
      m_output->writeUInt16(static_cast<uint16_t>(std::max(0, std::min(position->x, 65535))));
      m_output->writeUInt16(static_cast<uint16_t>(std::max(0, std::min(position->y, 65535))));
      m_output->flush();
    }
    m_logWriter.debug(L"Pointer event: 0x%X, (%d, %d) is sent", buttonMask, position->x,
                      position->y);
  }
  // Reached only when the event was sent, and after m_gateLock is released. The notifier gets the
  // position as the caller gave it, not the clamped one.
  m_fbUpdateNotifier.notifyPointerPosition(*position);
}

void RemoteViewerCore::stopNotifier()
{
  // No further calls into the window: the notifier's thread ends before this returns. The core
  // holds no frame-buffer lock here, so the notifier can finish its pass.
  m_fbUpdateNotifier.terminate();
  m_fbUpdateNotifier.wait();
}

void RemoteViewerCore::execute()
{
  // Everything the protocol reads goes through one read-ahead buffer over the input gate.
  ReadAheadStream readAhead(m_input.get());
  DataInputStream reader(&readAhead);
  // The other methods read through this pointer, which refers to a local object and is therefore
  // valid only while execute runs.
  m_reader = &reader;
  try {
    m_logWriter.info(L"Protocol stage is \"Handshake\".");
    ViewerHandshake handshake(&m_logWriter, m_reader, m_output.get(), &m_authCaps,
                              &m_authHandlers);
    handshake.handshake();
    m_major = handshake.getMajor();
    m_minor = handshake.getMinor();
    m_logWriter.info(L"Protocol stage is \"Authentication\".");
    handshake.authenticate();
    // This is known only after authentication, and exchangeInitMessages needs it to decide whether
    // capability lists follow the desktop name.
    m_isTight = handshake.isTight();
    m_logWriter.info(L"Protocol stage is \"Initialization\".");
    exchangeInitMessages();

    m_logWriter.info(L"Protocol stage is \"Is connected\".");
    try {
      // m_isConnected is still false during this call, so a key or pointer event sent from inside
      // the callback is dropped.
      m_adapter->onConnected(m_output.get());
    } catch (const Exception &e) {
      m_logWriter.error(L"Error in CoreEventsAdapter::onConnected(): %s", e.getMessage());
    } catch (...) {
      m_logWriter.error(L"Unknown error in CoreEventsAdapter::onConnected()");
    }
    {
      AutoLock al(&m_connectLock);
      m_isConnected = true;
    }
    m_logWriter.info(L"Protocol stage is \"Encoding select\".");
    // The encodings go out before the first request, so that the server knows them when it
    // prepares its first update.
    sendEncodings();
    m_logWriter.info(L"Protocol stage is \"Working phase\".");
    requestFramebufferUpdate(false);
    // Returns normally only when a stop was requested between two messages; every other end of the
    // loop is an exception handled below. The handlers are tried from top to bottom, which is why
    // the general Exception comes after the specific types.
    receiveMessages();

    StringStorage message(L"Remote viewer's core thread terminated");
    notifyDisconnect(&message);
    stopNotifier();
  } catch (const AuthException &e) {
    m_logWriter.notice(L"RemoteVewerCore. Auth exception: %s", e.getMessage());
    try {
      m_adapter->onAuthError(&e);
    } catch (const Exception &ex) {
      m_logWriter.error(L"Error in CoreEventsAdapter::onAuthError(): %s", ex.getMessage());
    } catch (...) {
      m_logWriter.error(L"Unknown error in CoreEventsAdapter::onAuthError()");
    }
  } catch (const IOException &e) {
    // A broken stream counts as the end of the connection, not as an error: the adapter gets
    // onDisconnect with the reason, and the notifier is stopped after that.
    StringStorage message(e.getMessage());
    notifyDisconnect(&message);
    stopNotifier();
  } catch (const Exception &e) {
    m_logWriter.notice(L"RemoteViewerCore. Exception: %s", e.getMessage());
    notifyError(&e);
  } catch (...) {
    Exception e(L"RemoteViewerCore. Unknown exception");
    m_logWriter.notice(L"%s", e.getMessage());
    notifyError(&e);
  }
  // The reader and its buffer disappear when this method returns, so the pointer must not outlast
  // them.
  m_reader = nullptr;
  // Whatever ended the protocol, the peer sees the connection end.
  {
    AutoLock al(&m_gateLock);
    if (m_channel) {
      // The channel is closed but not released: the gates stay until stop has waited for this
      // thread.
      m_channel->close();
    }
  }
  AutoLock al(&m_startLock);
  m_isStarted = false;
}

void RemoteViewerCore::notifyDisconnect(const StringStorage *message)
{
  // This also runs inside a catch handler of execute. An exception escaping from there would leave
  // execute before the channel is closed and m_isStarted is cleared.
  try {
    m_adapter->onDisconnect(message);
  } catch (const Exception &e) {
    m_logWriter.error(L"Error in CoreEventsAdapter::onDisconnect(): %s", e.getMessage());
  } catch (...) {
    m_logWriter.error(L"Unknown error in CoreEventsAdapter::onDisconnect()");
  }
}

void RemoteViewerCore::notifyError(const Exception *error)
{
  try {
    m_adapter->onError(error);
  } catch (...) {
    m_logWriter.error(L"Unknown error in CoreEventsAdapter::onError()");
  }
}

void RemoteViewerCore::exchangeInitMessages()
{
  // The order here is fixed by the protocol: the client's one-byte shared flag, then the server's
  // width, height, pixel format and desktop name, and on a Tight connection the capability lists.
  m_logWriter.detail(m_sharedFlag ? L"Setting share flag in on..." : L"Setting share flag is off...");
  {
    AutoLock al(m_output.get());
    m_output->writeUInt8(m_sharedFlag ? 1 : 0);
    m_output->flush();
  }
  m_logWriter.detail(L"Shared flag is set");

  Dimension dimension;
  dimension.width = m_reader->readUInt16();
  dimension.height = m_reader->readUInt16();
  bool trueColour;
  PixelFormat pf = PixelFormat::read(m_reader, &trueColour);
  if (!trueColour) {
    m_logWriter.error(L"Not supported palette. Flag \"True colour\" is not set.");
  }
  {
    // applyFramebufferProperties takes m_fbLock again, so this lock must allow the same thread to
    // enter twice.
    AutoLock al(&m_fbLock);
    applyFramebufferProperties(dimension, pf);
  }
  uint32_t nameLength = m_reader->readUInt32();
  StringStorage name;
  // The server chooses nameLength and the field can hold up to 4294967295, so the reader is also
  // given the viewer's own limit.
  BoundedReader::readText(m_reader, nameLength, MAX_DESKTOP_NAME_LENGTH, &name);
  {
    AutoLock al(&m_nameLock);
    m_remoteDesktopName = name;
  }
  m_logWriter.info(L"Server remote name: %s", name.getString());
  if (m_isTight) {
    m_logWriter.detail(L"Reading tight capabilities");
    readServerCapabilities();
  }
}

void RemoteViewerCore::readServerCapabilities()
{
  uint16_t serverMsgs = m_reader->readUInt16();
  uint16_t clientMsgs = m_reader->readUInt16();
  uint16_t encodings = m_reader->readUInt16();
  // Two padding bytes; they have to be consumed or the first capability would be read two bytes
  // too early.
  m_reader->readUInt16();
  struct List { uint16_t count; CapsContainer *table; const wchar_t *heading; };
  // The lists follow each other on the wire in the order of the three counts, so the rows of this
  // table must not be rearranged.
  const List lists[] = {
    {serverMsgs, &m_serverMsgCaps, L"Server message types (capability):"},
    {clientMsgs, &m_clientMsgCaps, L"Client message types (capability):"},
    {encodings, &m_encodingCaps, L"Encodings (capability):"},
  };
  for (const List &list : lists) {
    m_logWriter.detail(L"%s", list.heading);
    for (uint16_t i = 0; i < list.count; i++) {
      uint8_t bytes[RfbCapabilityInfo::WIRE_SIZE];
      m_reader->readFully(bytes, sizeof(bytes));
      RfbCapabilityInfo info = RfbCapabilityInfo::fromBytes(bytes);
      // The lengths are passed explicitly, so the signature fields need no terminating zero.
      std::string vendor(info.vendorSignature, RfbCapabilityInfo::VENDOR_LENGTH);
      std::string sig(info.nameSignature, RfbCapabilityInfo::NAME_LENGTH);
      // Bytes outside printable ASCII become question marks, which keeps control characters sent
      // by the server out of the log. Only these copies change; the table below gets the
      // signatures as received.
      for (char &c : vendor) c = (c >= 0x20 && c <= 0x7E) ? c : '?';
      for (char &c : sig) c = (c >= 0x20 && c <= 0x7E) ? c : '?';
      m_logWriter.detail(L"code: %d, vendor: %hs, signature: %hs", info.code, vendor.c_str(),
                         sig.c_str());
      list.table->enable(info);
    }
  }
  // Runs before sendEncodings, so the decoders added here are announced too. A code that already
  // has a decoder is passed over, and the existing one keeps its place.
  for (int32_t code : m_encodingCaps.getEnabledCapabilities()) {
    auto it = m_extraDecoders.find(code);
    if (it != m_extraDecoders.end() && m_decoderRegistry.getDecoder(code) == nullptr) {
      m_decoderRegistry.addDecoder(it->second.first, it->second.second);
    }
  }
}

static StringStorage describe(const PixelFormat &pf)
{
  StringStorage text;
  text.format(L"[bits-per-pixel: %d, depth: %d, big-endian-flag: %d, true-color-flag: is set, "
              L"red-max: %d, green-max: %d, blue-max: %d, red-shift: %d, green-shift: %d, "
              L"blue-shift: %d]",
              pf.bitsPerPixel, pf.colorDepth, pf.bigEndianFlag, pf.redMax, pf.greenMax,
              pf.blueMax, pf.redShift, pf.greenShift, pf.blueShift);
  return text;
}

void RemoteViewerCore::applyFramebufferProperties(const Dimension &dimension,
                                                  const PixelFormat &pf)
{
  // The lock covers both buffers, so other holders of m_fbLock do not see one with the new size
  // and the other with the old.
  AutoLock al(&m_fbLock);
  m_logWriter.detail(L"Setting frame buffer properties...");
  m_logWriter.detail(L"Frame buffer dimension: (%d, %d)", dimension.width, dimension.height);
  StringStorage format = describe(pf);
  m_logWriter.detail(L"Frame buffer pixel format: %s", format.getString());
  // Sizes and formats from the peer are checked before anything is allocated for them.
  bool supported = (pf.bitsPerPixel == 8 || pf.bitsPerPixel == 16 || pf.bitsPerPixel == 32) &&
                   static_cast<int64_t>(dimension.width) * dimension.height <=
                     m_frameBufferLimit;
  // The product above is 64-bit because 65535 x 65535 = 4294836225 does not fit a 32-bit int. The
  // tests run from left to right, so an unsupported size or format never reaches setProperties.
  if (!supported || !m_frameBuffer.setProperties(&dimension, &pf) ||
      !m_secondFrameBuffer.setProperties(&dimension, &pf)) {
    StringStorage message;
    message.format(L"Failed to set property frame buffer. Dimension: (%d, %d), Pixel format: %s",
                   dimension.width, dimension.height, format.getString());
    throw Exception(message.getString());
  }
  m_frameBuffer.setColor(0, 0, 0);
  m_secondFrameBuffer.setColor(0, 0, 0);
  m_logWriter.detail(L"Frame buffer will refreshed");
  {
    AutoLock rl(&m_refreshLock);
    // The next requestFramebufferUpdate takes this flag and asks for the whole screen, since the
    // new buffers hold nothing of the remote desktop yet.
    m_isNeedRefresh = true;
  }
  m_fbUpdateNotifier.notifyFormatChange();
  m_logWriter.detail(L"Frame buffer properties set");
}

void RemoteViewerCore::sendEncodings()
{
  // The codes are sent in the order the registry returns them. The message takes 4 bytes plus 4
  // for each code, so ten codes make 44 bytes.
  std::vector<int32_t> encodings = m_decoderRegistry.getEncodings();
  AutoLock al(m_output.get());
  m_output->writeUInt8(ClientMsgDefs::SET_ENCODINGS);
  m_output->writeUInt8(0);
  m_output->writeUInt16(static_cast<uint16_t>(encodings.size()));
  for (int32_t code : encodings) {
    m_output->writeInt32(code);
  }
  m_output->flush();
}

void RemoteViewerCore::requestFramebufferUpdate(bool incremental)
{
  bool refresh;
  {
    AutoLock al(&m_refreshLock);
    // The flag is read and cleared under one lock, so each refresh is used by one request and a
    // refresh set later is kept for the next.
    refresh = m_isNeedRefresh;
    m_isNeedRefresh = false;
  }
  // A pending refresh overrides the caller: incremental = true with refresh = true gives a full
  // request.
  bool isIncremental = incremental && !refresh;
  Rect whole;
  {
    AutoLock al(&m_fbLock);
    // The size is copied so that m_fbLock is free again before anything is written to the network.
    whole = m_frameBuffer.getDimension().getRect();
  }
  m_logWriter.debug(isIncremental ? L"Sending frame buffer incremental update request [%dx%d]..."
                                  : L"Sending frame buffer full update request [%dx%d]...",
                    whole.getWidth(), whole.getHeight());
  AutoLock al(m_output.get());
  m_output->writeUInt8(ClientMsgDefs::FB_UPDATE_REQUEST);
  m_output->writeUInt8(isIncremental ? 1 : 0);
  m_output->writeUInt16(0);
  m_output->writeUInt16(0);
  m_output->writeUInt16(static_cast<uint16_t>(whole.getWidth()));
  m_output->writeUInt16(static_cast<uint16_t>(whole.getHeight()));
  m_output->flush();
  m_logWriter.debug(L"Frame buffer update request is sent");
}

uint32_t RemoteViewerCore::readMessageType()
{
  uint32_t type = m_reader->readUInt8();
  // The prefix marks a four-byte type, sent with the highest byte first. Following bytes 0, 1 and
  // 2 give the low 24 bits 0x000102, with the prefix itself in the top byte. Any other first byte
  // is the whole type.
  if (type == ServerMsgDefs::EXTENDED_TYPE_PREFIX) {
    uint8_t rest[3];
    m_reader->readFully(rest, sizeof(rest));
    type = type << 24 | static_cast<uint32_t>(rest[0]) << 16 |
           static_cast<uint32_t>(rest[1]) << 8 | rest[2];
  }
  return type;
}

void RemoteViewerCore::receiveMessages()
{
  while (!stopRequested()) {
    // Messages carry no common length field, so each handler must consume its message exactly to
    // the end; otherwise the next type is read from the middle of the old one.
    uint32_t type = readMessageType();
    switch (type) {
    case ServerMsgDefs::FB_UPDATE:
      m_logWriter.debug(L"Received message: FB_UPDATE");
      handleFramebufferUpdate();
      break;
    case ServerMsgDefs::SET_COLOR_MAP_ENTRIES:
      m_logWriter.debug(L"Received message: SET_COLOR_MAP_ENTRIES");
      handleSetColourMapEntries();
      break;
    case ServerMsgDefs::BELL:
      m_logWriter.debug(L"Received message: BELL");
      handleBell();
      break;
    case ServerMsgDefs::SERVER_CUT_TEXT:
      m_logWriter.debug(L"Received message: SERVER_CUT_TEXT");
      handleServerCutText();
      break;
    default: {
      auto handler = m_serverMsgHandlers.find(type);
      // A registered listener is not enough: the server must also have listed the type among its
      // capabilities.
      if (handler != m_serverMsgHandlers.end() && m_serverMsgCaps.isEnabled(type)) {
        m_logWriter.debug(L"Received message (%d) transmit to capability handler", type);
        try {
          handler->second->onServerMessage(type, m_reader);
        } catch (const IOException &) {
          // A failed stream cannot be continued, so this one ends the loop. After any other
          // exception the loop goes on, which requires that the listener has already read its
          // whole message.
          throw;
        } catch (const Exception &e) {
          m_logWriter.error(L"Error in onServerMessage(): %s", e.getMessage());
        } catch (...) {
          m_logWriter.error(L"Unknown error in onServerMessage()");
        }
        break;
      }
      // The message's length is unknown, so nothing after it can be read: the connection
      // ends here.
      StringStorage message;
      message.format(L"Server to client message: %d is not supported", type);
      m_logWriter.error(L"%s", message.getString());
      throw Exception(message.getString());
    }
    }
    // Without a notifier thread, the changes of this message reach the adapter here, before the
    // next read can block.
    if (m_notifyInline) {
      m_fbUpdateNotifier.deliverChanges();
    }
  }
}

void RemoteViewerCore::handleFramebufferUpdate()
{
  m_reader->readUInt8();
  uint16_t count = m_reader->readUInt16();
  // The next update is asked for at once: the server prepares it while this one is read and
  // decoded, instead of after a round trip. One request goes out for each update received,
  // so no more than one is ever waiting at the server.
  m_logWriter.debug(L"Sending of frame buffer update request...");
  // Apart from asking for the next update, this clears m_isNeedRefresh, so if the flag is set
  // after the loop, a rectangle of this update set it.
  requestFramebufferUpdate(true);
  for (uint16_t i = 0; i < count; i++) {
    m_logWriter.debug(L"Receiving rectangle #%d...", i);
    // False means the last-rectangle marker, which may come before count is reached; count is then
    // only an upper limit.
    if (!handleRectangle()) {
      break;
    }
  }
  // A new size in this update: the request above was for the old frame buffer, so the whole
  // new one is asked for now (the server need not send anything more for the first).
  bool refresh;
  {
    AutoLock al(&m_refreshLock);
    refresh = m_isNeedRefresh;
  }
  if (refresh) {
    // The argument says incremental, but the flag is still set and turns this into a full request
    // for the new size.
    requestFramebufferUpdate(true);
  }
}

void RemoteViewerCore::handleCursorShape(const Rect &rect)
{
  m_logWriter.detail(L"New rich cursor");
  int width = rect.getWidth();
  int height = rect.getHeight();
  size_t bpp;
  {
    AutoLock al(&m_fbLock);
    // Cursor pixels arrive in the frame buffer's pixel format, so their size depends on it.
    bpp = m_frameBuffer.getBytesPerPixel();
  }
  size_t pixelBytes = static_cast<size_t>(width) * height * bpp;
  // An empty cursor has neither pixels nor mask on the wire; the notifier is given an empty shape.
  if (pixelBytes == 0) {
    m_logWriter.detail(L"Setting new rich cursor...");
    m_fbUpdateNotifier.notifyCursorShape(Point(rect.left, rect.top), 0, 0, {}, {});
    return;
  }
  // The mask has one bit per pixel, with each row padded to whole bytes. A cursor of 18x20 takes
  // (18 + 7) / 8 = 3 bytes a row and 60 in all, after 1440 bytes of pixels at 4 bytes each.
  size_t maskBytes = static_cast<size_t>((width + 7) / 8) * height;
  if (width > MAX_CURSOR_SIDE || height > MAX_CURSOR_SIDE) {
    // Too large to be a cursor: its bytes are drained, the shape is ignored.
    m_logWriter.warning(L"Cursor of %dx%d pixels is ignored", width, height);
    // The bytes must still be read, or the next rectangle header would be taken from the cursor's
    // pixels.
    BoundedReader::skipBytes(m_reader, static_cast<uint64_t>(pixelBytes) + maskBytes);
    return;
  }
  std::vector<uint8_t> pixels(pixelBytes);
  std::vector<uint8_t> mask(maskBytes);
  m_reader->readFully(pixels.data(), pixels.size());
  m_reader->readFully(mask.data(), mask.size());
  m_logWriter.detail(L"Setting new rich cursor...");
  m_fbUpdateNotifier.notifyCursorShape(Point(rect.left, rect.top), static_cast<uint16_t>(width),
                                       static_cast<uint16_t>(height), pixels, mask);
}

bool RemoteViewerCore::handleRectangle()
{
  Rect rect;
  rect.left = m_reader->readUInt16();
  rect.top = m_reader->readUInt16();
  rect.setWidth(m_reader->readUInt16());
  rect.setHeight(m_reader->readUInt16());
  int32_t encoding = m_reader->readInt32();
  m_logWriter.debug(L"Rectangle: (%d, %d), (%d, %d). Type is %d.", rect.left, rect.top,
                    rect.right, rect.bottom, encoding);

  // Tested ahead of the pseudo-encodings because the switch below has no case for it and would
  // throw.
  if (encoding == EncodingDefs::LAST_RECT) {
    return false;
  }
  // In these rectangles the header fields carry other things, such as a hot spot or a new desktop
  // size, so they are handled before the check against the frame buffer's bounds.
  if (Decoder::isPseudo(encoding)) {
    m_logWriter.debug(L"It's pseudo encoding");
    switch (encoding) {
    case EncodingDefs::RICH_CURSOR:
      handleCursorShape(rect);
      return true;
    case EncodingDefs::POINTER_POS:
      m_logWriter.detail(L"Pointer position: (%d, %d)", rect.left, rect.top);
      m_fbUpdateNotifier.notifyPointerPosition(Point(rect.left, rect.top));
      return true;
    case EncodingDefs::DESKTOP_SIZE: {
      m_logWriter.detail(L"Changed size of desktop");
      // Held from reading the old pixel format until the new size is applied; a resize changes the
      // dimensions and keeps the format.
      AutoLock al(&m_fbLock);
      PixelFormat pf = m_frameBuffer.getPixelFormat();
      applyFramebufferProperties(Dimension(rect.getWidth(), rect.getHeight()), pf);
      return true;
    }
    default: {
      StringStorage message;
      message.format(L"Pseudo encoding %d is not supported", encoding);
      m_logWriter.error(L"%s", message.getString());
      throw Exception(message.getString());
    }
    }
  }

  Dimension dim;
  {
    AutoLock al(&m_fbLock);
    dim = m_frameBuffer.getDimension();
  }
  // The left and top come from unsigned fields and cannot be negative, so the far edges are
  // enough. In a 1024x768 buffer, a rectangle at 1000 with width 24 just fits and width 25 is
  // refused.
  if (rect.right > dim.width || rect.bottom > dim.height) {
    throw Exception(L"Error in protocol: incorrect size of rectangle");
  }

  // This rectangle carries only a slot number; its pixels come from an earlier Tight rectangle
  // kept in m_imageCache.
  if (encoding == EncodingDefs::CACHED_RECT) {
    int32_t slot = m_reader->readInt32();
    m_logWriter.debug(L"Rectangle: cachIndex is %d", slot);
    bool copied = m_imageCache.copyToFrameBuffer(&rect, &m_frameBuffer, slot, &m_fbLock);
    m_fbUpdateNotifier.notifyRegionChange(&rect);
    if (!copied) {
      m_logWriter.error(L"!!!PixelFormat is not match!!!");
      throw Exception(L"PixelFormat is not match!");
    }
    m_logWriter.debug(L"Cached rectangle is copied");
    return true;
  }

  int32_t slot = -1;
  if (encoding == EncodingDefs::TIGHT) {
    // The slot number stands before the Tight data and must be taken off the stream before the
    // decoder starts.
    slot = m_reader->readInt32();
    m_logWriter.debug(L"Rectangle: cachIndex is %d", slot);
  }
  Decoder *decoder = m_decoderRegistry.getDecoder(encoding);
  // The cast below is valid only for decoders of pixel data, so a pseudo-decoder is refused like a
  // missing one.
  if (decoder == nullptr || decoder->isPseudo()) {
    StringStorage message;
    message.format(L"Decoder \"%d\" isn't exist", encoding);
    m_logWriter.error(L"%s", message.getString());
    throw Exception(message.getString());
  }
  m_logWriter.debug(L"Decoding...");
  bool decoded = static_cast<DecoderOfRectangle *>(decoder)->process(
    m_reader, &m_frameBuffer, &m_secondFrameBuffer, &rect, &m_fbLock, &m_fbUpdateNotifier);
  m_logWriter.debug(L"Decoded");
  // A slot outside 0 to SLOT_COUNT - 1 means the image is drawn but not kept; the initial -1 falls
  // under this too.
  if (encoding == EncodingDefs::TIGHT && slot >= 0 && slot < ImageCachList::SLOT_COUNT) {
    AutoLock al(&m_fbLock);
    if (decoded) {
      m_imageCache.storeFromFrameBuffer(&rect, &m_frameBuffer, slot);
    } else {
      // The slot must not keep an image the server does not have there.
      m_imageCache.removeImage(slot);
    }
  }
  return true;
}

void RemoteViewerCore::handleSetColourMapEntries()
{
  m_reader->readUInt8();
  m_reader->readUInt16();
  uint16_t count = m_reader->readUInt16();
  // Each entry is three 16-bit colour values, so 256 entries make 1536 bytes. They are drained
  // unused, just to reach the next message.
  BoundedReader::skipBytes(m_reader, static_cast<uint64_t>(count) * 6);
}

void RemoteViewerCore::handleBell()
{
  m_logWriter.info(L"Bell!");
  try {
    m_adapter->onBell();
  } catch (const Exception &e) {
    m_logWriter.error(L"Error in CoreEventsAdapter::onBell(): %s", e.getMessage());
  } catch (...) {
    m_logWriter.error(L"Unknown error in CoreEventsAdapter::onBell()");
  }
}

void RemoteViewerCore::handleServerCutText()
{
  uint8_t padding[3];
  m_reader->readFully(padding, sizeof(padding));
  uint32_t length = m_reader->readUInt32();
  if (length > CutTextDefs::MAX_LENGTH) {
    m_logWriter.warning(L"Cut text of %u bytes is too long and is dropped", length);
    // The text is dropped but its bytes are still consumed, so the connection carries on with the
    // next message.
    BoundedReader::skipBytes(m_reader, length);
    return;
  }
  StringStorage text;
  BoundedReader::readText(m_reader, length, CutTextDefs::MAX_LENGTH, &text);
  // The clipboard's content is never written to the log.
  m_logWriter.detail(L"Cut text: %u characters", static_cast<unsigned>(text.getLength()));
  try {
    m_adapter->onCutText(&text);
  } catch (const Exception &e) {
    m_logWriter.error(L"Error in CoreEventsAdapter::onCutText(): %s", e.getMessage());
  } catch (...) {
    m_logWriter.error(L"Unknown error in CoreEventsAdapter::onCutText()");
  }
}

void RemoteViewerCore::addAuthCapability(AuthHandler *handler, uint32_t code, const char *vendor,
                                         const char *name, const StringStorage &desc)
{
  m_authCaps.add(static_cast<int32_t>(code), vendor, name, desc);
  // The handler is stored as a plain pointer and not deleted by the core, so it must outlive the
  // authentication. Registering the same code again replaces the handler.
  m_authHandlers[code] = handler;
}

void RemoteViewerCore::addServerMsgCapability(ServerMessageListener *listener, uint32_t code,
                                              const char *vendor, const char *name,
                                              const StringStorage &desc)
{
  m_serverMsgCaps.add(static_cast<int32_t>(code), vendor, name, desc);
  // The listener stays the caller's and must live as long as messages are received. The map is
  // read without a lock, so register before the core is started.
  m_serverMsgHandlers[code] = listener;
}

void RemoteViewerCore::addClientMsgCapability(uint32_t code, const char *vendor,
                                              const char *name, const StringStorage &desc)
{
  // No handler is kept, since the viewer sends these messages itself; the entry only lets the
  // server's list enable the code.
  m_clientMsgCaps.add(static_cast<int32_t>(code), vendor, name, desc);
}

void RemoteViewerCore::addEncodingCapability(Decoder *decoder, int priority, int32_t code,
                                             const char *vendor, const char *name,
                                             const StringStorage &desc)
{
  m_encodingCaps.add(code, vendor, name, desc);
  auto old = m_extraDecoders.find(code);
  // The core owns the decoders given to it, so a replaced one is deleted, unless the same object
  // is registered again. Call this before the server's capabilities are read, because that is when
  // the decoder moves to the registry.
  if (old != m_extraDecoders.end() && old->second.first != decoder) {
    delete old->second.first;
  }
  m_extraDecoders[code] = std::make_pair(decoder, priority);
}

// The codes are enabled in readServerCapabilities, which runs only on Tight connections.
void RemoteViewerCore::getEnabledClientMsgCapabilities(std::vector<int32_t> *codes)
{
  *codes = m_clientMsgCaps.getEnabledCapabilities();
}

// receiveMessages applies the same enabled state before it hands a message to its listener.
void RemoteViewerCore::getEnabledServerMsgCapabilities(std::vector<int32_t> *codes)
{
  *codes = m_serverMsgCaps.getEnabledCapabilities();
}

void RemoteViewerCore::getEnabledEncodingCapabilities(std::vector<int32_t> *codes)
{
  *codes = m_encodingCaps.getEnabledCapabilities();
}
