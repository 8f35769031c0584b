// The RFB server's side of a connection against arbitrary viewer bytes, on the fuzzer's thread:
// the handshake, then every client message through the dispatcher to the update sender, the
// input handler and the clipboard exchange, with the update sender answering after each
// message. The parts are wired as a client wires them; between messages the desktop changes
// in a fixed round (new pixels, a moved area, a video area, a cursor, a new size), so the
// updates carry every kind of rectangle in whatever pixel format and encodings the bytes ask
// for. The top bit of the last byte makes the viewer view-only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>
#include <string>

#include "rfb/common/Exception.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/RfbInputGate.h"
#include "rfb/common/RfbOutputGate.h"
#include "rfb/common/WindowsEvent.h"
#include "rfb/server/ClientInputHandler.h"
#include "rfb/server/ClipboardExchange.h"
#include "rfb/server/RfbCodeRegistrator.h"
#include "rfb/server/RfbDispatcher.h"
#include "rfb/server/RfbInitializer.h"
#include "rfb/server/UpdateSender.h"
#include "tests/fuzz/FuzzChannel.h"
#include "tests/rfb/server/TestDesktop.h"

namespace {

// Small, so that each input stays cheap; every encoder still gets several tiles.
const int WIDTH = 32;
const int HEIGHT = 24;
const unsigned MAX_MESSAGES = 64;

// What the client and the manager are to the parts: access, view port, input and updates.
class Client : public ClientAuthListener,
               public ClientInputEventListener,
               public SenderControlInformationInterface,
               public UpdateSendingListener
{
public:
  TestDesktop desktop{this, WIDTH, HEIGHT};
  UpdateSender *sender = nullptr;

  Desktop *onClientAuthorised(RfbClient *) override { return &desktop; }
  bool isPeerBanned(RfbClient *) override { return false; }
  void noteAuthFailure(RfbClient *) override {}
  bool checkAccess(RfbClient *) override { return true; }

  void onKeyboardEvent(uint32_t keySym, bool down) override
  {
    desktop.setKeyboardEvent(keySym, down);
  }
  void onMouseEvent(uint16_t x, uint16_t y, uint8_t buttonMask) override
  {
    Rect viewPort = viewPortSnapshot();
    if (viewPort.isPointInRect(x, y)) {
      sender->noteClientPointer();
      desktop.setMouseEvent(x, y, buttonMask);
    }
  }

  Rect viewPortSnapshot() override
  {
    Dimension size;
    PixelFormat pf;
    desktop.frameBufferFormat(&size, &pf);
    return size.getRect();
  }
  void onSenderFailed() override {}

  void distributeUpdate(const UpdateContainer *container, const CursorShape *cursor) override
  {
    if (sender != nullptr) {
      sender->queueUpdates(container, cursor);
    }
  }
  bool anyClientAwaitsUpdate() override { return sender != nullptr && sender->hasPendingRequest(); }

  // One step of the desktop's fixed round; it leaves the desktop alone on some steps, so
  // that a short input does not pay for a new size each time.
  void changeDesktop(unsigned step)
  {
    switch (step % 8) {
    case 0:
      desktop.pattern(Rect(2, 2, 18, 10), step % 3, step);
      desktop.commit(Rect(2, 2, 18, 10));
      break;
    case 1:
      desktop.move(Rect(10, 8, 22, 16), 4, 2);
      break;
    case 2:
      desktop.pattern(Rect(0, 12, 16, 24), 2, step);
      desktop.commitVideo(Rect(0, 12, 16, 24));
      break;
    case 3: {
      CursorShape cursor;
      Dimension d(6 + step % 5, 5);
      PixelFormat pf = TestDesktop::format();
      cursor.setProperties(&d, &pf);
      Rect all = d.getRect();
      cursor.getPixels()->fillRect(&all, 0x00FF8000 + step);
      std::vector<uint8_t> mask(CursorShape::maskSizeFor(d.width, d.height), 0xA5);
      cursor.setMask(mask.data());
      cursor.setHotSpot(1, 2);
      desktop.setCursor(cursor, static_cast<int>(step % WIDTH), 5);
      break;
    }
    case 7:
      desktop.resize(step % 16 == 7 ? WIDTH - 8 : WIDTH, HEIGHT);
      break;
    default:
      break;
    }
  }
};

void prepare(TestDesktop *desktop)
{
  desktop->pattern(Rect(0, 0, WIDTH, HEIGHT / 2), 1, 7);
  desktop->pattern(Rect(0, HEIGHT / 2, WIDTH, HEIGHT), 0, 3);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const bool viewOnly = size > 0 && (data[size - 1] & 0x80) != 0;
  FuzzChannel channel(data, size, 0, true);
  std::shared_ptr<Channel> shared(&channel, [](Channel *) {});
  RfbInputGate input(shared);
  RfbOutputGate output(shared);
  LogWriter log(nullptr);
  Client client;
  prepare(&client.desktop);
  WindowsEvent wake;
  RfbDispatcher dispatcher(&input, &wake, &log);
  CapContainer serverMsgCaps, clientMsgCaps, encodingCaps;
  RfbCodeRegistrator registrator(&dispatcher, &serverMsgCaps, &clientMsgCaps, &encodingCaps);
  UpdateSender sender(&registrator, &client.desktop, &client, &output, 1, &log);
  ClientInputHandler inputHandler(&registrator, &client, viewOnly);
  ClipboardExchange clipboard(&registrator, &client.desktop, &output, viewOnly, &log);
  try {
    RfbInitializer initializer(&input, &output, &client, nullptr);
    initializer.authPhase();
    Dimension fbSize;
    PixelFormat pf;
    client.desktop.frameBufferFormat(&fbSize, &pf);
    sender.init(fbSize, pf);
    client.sender = &sender;
    initializer.afterAuthPhase(&serverMsgCaps, &clientMsgCaps, &encodingCaps, fbSize, pf);
    // Every message type fits into a few dozen messages; past that an input only repeats
    // work, so it ends there.
    for (unsigned step = 0; step < MAX_MESSAGES; step++) {
      dispatcher.dispatchNext();
      sender.sendPendingUpdate();
      client.changeDesktop(step);
    }
  } catch (const Exception &) {
    // The connection ends: the bytes ran out or broke the protocol.
  }
  client.sender = nullptr;
  return 0;
}
