// The mirror driver over a fake display device: its change records, its attach and detach
// steps, its reading thread and the replacement of its client after a display change.

#include "DriverTestSupport.h"
#include "FakeMirrorDevices.h"

#include "platform/PrivateXServer.h"
#include "rfb/common/AutoLock.h"
#include "rfb/common/Exception.h"
#include "rfb/common/LogWriter.h"
#include "rfb/desktop/MirrorDriverClient.h"
#include "rfb/desktop/MirrorScreenDriver.h"
#include "rfb/desktop/Win32MirrorScreenDriver.h"
#include "rfb/viewer/CapturingLogger.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct Record
{
  int index;
  Rect rect;
};

// One state of the ring and what a read must make of it. The counter is the index one past the
// newest record, so records from readIndex up to but not including it are new; indexAfter is where
// the next read would begin.
struct ChangeCase
{
  const char *name;
  int readIndex;
  std::vector<Record> records;
  int32_t counter;
  bool accepted;
  std::vector<Rect> expected;
  int indexAfter;
};

class MirrorChangeBufferTest : public ::testing::TestWithParam<ChangeCase>
{
};

TEST_P(MirrorChangeBufferTest, ReadsTheRecordsBetweenTheReadIndexAndTheCounter)
{
  const ChangeCase &c = GetParam();
  // Only the change buffer is used here, so the screen can be a single pixel.
  FakeMirrorDevices device(1, 1);
  for (const Record &record : c.records) {
    device.writeRecord(record.index, record.rect.left, record.rect.top, record.rect.right,
                       record.rect.bottom);
  }
  device.setCounter(c.counter);
  int readIndex = c.readIndex;
  Region changes;
  int32_t counter = 0;
  // The counter is handed back even when it is refused, so a caller can report it; in that case
  // the read index and the region stay as they were.
  EXPECT_EQ(c.accepted, MirrorChangeBuffer::readChanges(device.changes(), &readIndex, &changes,
                                                        &counter));
  EXPECT_EQ(c.counter, counter);
  EXPECT_EQ(c.indexAfter, readIndex);
  Region expected;
  for (const Rect &rect : c.expected) {
    expected.addRect(&rect);
  }
  EXPECT_TRUE(changes.equals(&expected));
}

// The highest valid record index, used to place records on both sides of the wrap.
const int LAST = MirrorChangeBuffer::RECORD_COUNT - 1;

// In the wrap case reading starts at LAST - 1 with counter 1, so it takes LAST - 1, LAST and 0,
// whose rectangles join into (0, 0, 30, 10), and leaves record 1 alone. Equal index and counter
// mean nothing is new. RECORD_COUNT itself is already refused, since valid counters end one below
// it.
INSTANTIATE_TEST_SUITE_P(
    Records, MirrorChangeBufferTest,
    ::testing::Values(
        ChangeCase{"TwoRecords", 0, {{0, Rect(10, 10, 20, 20)}, {1, Rect(30, 30, 40, 45)}}, 2,
                   true, {Rect(10, 10, 20, 20), Rect(30, 30, 40, 45)}, 2},
        ChangeCase{"RightLessThanLeftSkipped", 0,
                   {{0, Rect(50, 10, 40, 20)}, {1, Rect(0, 0, 5, 5)}, {2, Rect(0, 30, 9, 20)}}, 3,
                   true, {Rect(0, 0, 5, 5)}, 3},
        ChangeCase{"EqualEdgesAddNothing", 0, {{0, Rect(7, 7, 7, 20)}, {1, Rect(7, 7, 20, 7)}}, 2,
                   true, {}, 2},
        ChangeCase{"WrapsPastTheEnd", LAST - 1,
                   {{LAST - 1, Rect(0, 0, 10, 10)}, {LAST, Rect(10, 0, 20, 10)},
                    {0, Rect(20, 0, 30, 10)}, {1, Rect(90, 90, 99, 99)}},
                   1, true, {Rect(0, 0, 30, 10)}, 1},
        ChangeCase{"NothingNew", 5, {{5, Rect(0, 0, 10, 10)}}, 5, true, {}, 5},
        ChangeCase{"CounterAtTheRingSize", 3, {{3, Rect(0, 0, 10, 10)}},
                   MirrorChangeBuffer::RECORD_COUNT, false, {}, 3},
        ChangeCase{"CounterNegative", 3, {{3, Rect(0, 0, 10, 10)}}, -1, false, {}, 3},
        ChangeCase{"CounterHuge", 0, {}, 0x7fffffff, false, {}, 0}),
    [](const ::testing::TestParamInfo<ChangeCase> &info) { return std::string(info.param.name); });

// Just one digit after the device name is used, so Device12 gives DEVICE1; a key without a digit
// there, or without that name at all, falls back to DEVICE0. Letter case in the key does not
// matter.
TEST(MirrorDriverClientTest, SettingsSubKeyFollowsTheDevicesKey)
{
  const struct
  {
    const wchar_t *key;
    const wchar_t *subKey;
  } cases[] = {
      {L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\dfmirage\\Device0", L"DEVICE0"},
      {L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\dfmirage\\device3", L"DEVICE3"},
      {L"\\Registry\\Machine\\Services\\dfmirage\\Device12", L"DEVICE1"},
      {L"\\Registry\\Machine\\Services\\dfmirage\\Device", L"DEVICE0"},
      {L"\\Registry\\Machine\\Video\\{1}\\0000", L"DEVICE0"},
      {L"", L"DEVICE0"},
  };
  for (const auto &c : cases) {
    EXPECT_STREQ(c.subKey, MirrorDriverClient::settingsSubKey(c.key).getString()) << c.key;
  }
}

TEST(MirrorDriverClientTest, AttachesMapsAndDetachesInOrder)
{
  CapturingLogger logger;
  LogWriter log(&logger);
  FakeMirrorDevices device(640, 480);
  {
    // The inner scope makes the client's destructor run before the calls are compared, so the list
    // holds the detach steps as well.
    MirrorDriverClient client(&device, &log);
    EXPECT_EQ(Dimension(640, 480), client.getDimension());
    PixelFormat format = client.getPixelFormat();
    EXPECT_EQ(32, format.bitsPerPixel);
    EXPECT_EQ(24, format.colorDepth);
    EXPECT_EQ(16, format.redShift);
    EXPECT_EQ(device.bits(), client.getBuffer());
    EXPECT_EQ(device.changes(), client.getChangesBuffer());
    EXPECT_FALSE(client.isDisplayChanged());
  }
  // Attaching stores the mode in the registry first and then makes a second change without that
  // flag. Detaching goes backwards: buffers, device context, attach value, then a 0 x 0 mode, with
  // the settings kept open until the end because the attach value is written through them.
  const std::vector<std::wstring> expected = {
      L"open dfmirage\\DEVICE0",
      L"Attach.ToDesktop=1",
      L"change \\\\.\\DISPLAYV1 640x480x32 registry",
      L"change \\\\.\\DISPLAYV1 640x480x32",
      L"dc",
      L"map",
      L"unmap",
      L"release dc",
      L"Attach.ToDesktop=0",
      L"change \\\\.\\DISPLAYV1 0x0x32",
      L"close",
  };
  EXPECT_EQ(expected, device.calls());
  EXPECT_TRUE(logger.contains(L"Mirage Driver is found"));
  EXPECT_TRUE(logger.contains(L"CommitDisplayChanges(2): \"\\\\.\\DISPLAYV1\""));
  EXPECT_TRUE(logger.contains(L"Mirror driver is unloaded"));
}

TEST(MirrorDriverClientTest, AFailedStepThrowsAndLeavesTheDriverDetached)
{
  // lastCalls is compared with the tail of the recorded calls only. It shows that a failure undoes
  // just the steps that had succeeded: after a failed open nothing is closed, and after a failed
  // map the device context is released without an unmap.
  const struct
  {
    const char *name;
    void (*setUp)(FakeMirrorDevices *);
    const wchar_t *message;
    std::vector<std::wstring> lastCalls;
  } cases[] = {
      {"no device", [](FakeMirrorDevices *d) { d->hasMirror = false; },
       L"Can't find Mirage Driver!", {}},
      {"settings", [](FakeMirrorDevices *d) { d->failSettings = true; },
       L"Can't open registry for the mirror driver", {L"open dfmirage\\DEVICE0"}},
      {"first change", [](FakeMirrorDevices *d) { d->firstChangeResult = -1; },
       L"1st ChangeDisplaySettingsEx() failed with code -1",
       {L"Attach.ToDesktop=0", L"change \\\\.\\DISPLAYV1 0x0x32", L"close"}},
      {"map", [](FakeMirrorDevices *d) { d->mapResult = 0; },
       L"Can't set a connection for the mirror driver: ExtEscape() failed with 0",
       {L"release dc", L"Attach.ToDesktop=0", L"change \\\\.\\DISPLAYV1 0x0x32", L"close"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LogWriter log(nullptr);
    FakeMirrorDevices device(64, 48);
    // The failure has to be set before the client is made, because the constructor itself runs the
    // attach steps.
    c.setUp(&device);
    try {
      MirrorDriverClient client(&device, &log);
      ADD_FAILURE() << "the client was made";
    } catch (const Exception &e) {
      EXPECT_STREQ(c.message, e.getMessage());
    }
    const std::vector<std::wstring> calls = device.calls();
    // Without this check a call list shorter than expected would put the start iterator below
    // before the beginning.
    ASSERT_GE(calls.size(), c.lastCalls.size());
    EXPECT_EQ(c.lastCalls, std::vector<std::wstring>(calls.end() - c.lastCalls.size(), calls.end()));
  }
}

// The logger is declared before the log that points to it, and each test's driver is a local, so
// the driver is gone before the device, keeper and lock it uses. The keeper's border matches the
// 320 x 200 device, which is what crops reported changes.
class MirrorScreenDriverTest : public ::testing::Test
{
protected:
  MirrorScreenDriverTest() : log(&logger), device(320, 200)
  {
    keeper.setBorderRect(Rect(0, 0, 320, 200));
  }

  CapturingLogger logger;
  LogWriter log;
  FakeMirrorDevices device;
  UpdateKeeper keeper;
  LocalMutex frameBufferLock;
  RecordingListener listener;
};

TEST_F(MirrorScreenDriverTest, ChangeRecordsReachTheKeeperAndTheScreenBitsTheFrameBuffer)
{
  MirrorScreenDriver driver(&keeper, &listener, &frameBufferLock, &log, &device);
  KeeperDrain drain(&keeper);
  driver.start();
  {
    // The reading thread takes this lock for its reads, so the four records and the counter appear
    // to it as one step.
    AutoLock al(&frameBufferLock);
    device.writeRecord(0, 10, 20, 50, 60);
    // Record 1 has right less than left and record 2 has no width, so neither may add to the
    // region. Record 3 reaches past the screen and must arrive cropped to (300, 190, 320, 200).
    device.writeRecord(1, 80, 20, 70, 60);
    device.writeRecord(2, 100, 100, 100, 150);
    device.writeRecord(3, 300, 190, 330, 210);
    device.setCounter(4);
  }
  // The newest record is awaited, so the older ones have been gathered too by the time the whole
  // region is compared.
  ASSERT_TRUE(listener.waitFor([&] { return drain.changedCovers(Rect(300, 190, 320, 200)); }));
  Region expected(Rect(10, 20, 50, 60));
  Region corner(Rect(300, 190, 320, 200));
  expected.add(&corner);
  EXPECT_TRUE(drain.take().changedRegion.equals(&expected));

  // The whole screen while it is black, then one area after the screen changed.
  ASSERT_TRUE(driver.grab());
  for (int i = 0; i < 320 * 200; i++) {
    // The factor is at most 76, so the largest byte is 3 * 76 = 228 and no colour carries into the
    // next. As 320 is not a multiple of 77, neighbouring rows differ and a copy shifted by a row
    // would show.
    device.bits()[i] = 0x00010203u * static_cast<uint32_t>(i % 77);
  }
  Rect area(5, 7, 105, 57);
  ASSERT_TRUE(driver.grab(&area));
  FrameBuffer *frameBuffer = driver.getScreenBuffer();
  EXPECT_EQ(Dimension(320, 200), driver.getScreenDimension());
  for (int y = 0; y < 200; y++) {
    for (int x = 0; x < 320; x++) {
      const uint32_t pixel = *static_cast<uint32_t *>(frameBuffer->pixelPointer(x, y));
      // Outside the area the buffer must still hold the black of the first grab, although the
      // device's bits have changed there as well.
      const uint32_t expectedPixel = area.isPointInRect(x, y) ? device.bits()[y * 320 + x] : 0;
      ASSERT_EQ(expectedPixel, pixel) << x << "," << y;
    }
  }
}

TEST_F(MirrorScreenDriverTest, ADisplayChangeHoldsUntilANewClientIsMade)
{
  MirrorScreenDriver driver(&keeper, &listener, &frameBufferLock, &log, &device);
  driver.start();
  EXPECT_FALSE(driver.getPropertiesChanged());
  device.changeDisplay();
  ASSERT_TRUE(listener.waitFor([&] { return driver.getPropertiesChanged(); }));
  EXPECT_TRUE(driver.getScreenSizeChanged());
  // Asked again on purpose: reading the state must not reset it, only a new client does.
  EXPECT_TRUE(driver.getPropertiesChanged());
  // Drops the first client's attach calls, so the list starts with what the renewal does: the old
  // client's unmap comes first and the new client's map last, so the two never hold the device
  // together.
  device.clearCalls();
  ASSERT_TRUE(driver.applyNewScreenProperties());
  EXPECT_FALSE(driver.getPropertiesChanged());
  const std::vector<std::wstring> calls = device.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(L"unmap", calls.front());
  EXPECT_EQ(L"map", calls.back());
}

// A counter outside the ring used to send the reader round the ring for ever while it held
// the frame-buffer lock. Now it is an error: reading stops, the screen counts as changed, and
// a new client reads again from record 0.
TEST_F(MirrorScreenDriverTest, ACounterOutOfRangeStopsReadingUntilTheClientIsRenewed)
{
  MirrorScreenDriver driver(&keeper, &listener, &frameBufferLock, &log, &device);
  KeeperDrain drain(&keeper);
  driver.start();
  {
    AutoLock al(&frameBufferLock);
    device.writeRecord(0, 0, 0, 8, 8);
    // Valid counters run from 0 to RECORD_COUNT - 1, so this is the smallest value that is too
    // large.
    device.setCounter(MirrorChangeBuffer::RECORD_COUNT);
  }
  ASSERT_TRUE(listener.waitFor([&] { return driver.getPropertiesChanged(); }));
  // The drain keeps adding to its total, so the second take still includes anything the first one
  // took out.
  EXPECT_TRUE(drain.take().screenSizeChanged);
  EXPECT_TRUE(drain.take().changedRegion.isEmpty());
  EXPECT_TRUE(logger.contains(L"change counter 20000 is out of range"));
  {
    // The lock is free again: the reader is not stuck under it.
    AutoLock al(&frameBufferLock);
    // Record 0 is still in the buffer from before. With counter 1 it is the one new record for a
    // client that starts at index 0, so its rectangle arriving below shows that the read index was
    // reset.
    device.setCounter(1);
  }
  ASSERT_TRUE(driver.applyNewScreenProperties());
  EXPECT_FALSE(driver.getPropertiesChanged());
  ASSERT_TRUE(listener.waitFor([&] { return drain.changedCovers(Rect(0, 0, 8, 8)); }));
  driver.stop();
}

TEST_F(MirrorScreenDriverTest, WithoutAClientQueriesThrow)
{
  MirrorScreenDriver driver(&keeper, &listener, &frameBufferLock, &log, &device);
  // The mirror vanishes only after the driver is built. The renewal gives up the old client and
  // then fails to make a new one, which leaves the driver with none for the queries that follow.
  device.hasMirror = false;
  EXPECT_THROW(driver.applyNewScreenProperties(), Exception);
  try {
    driver.getPropertiesChanged();
    FAIL() << "no exception";
  } catch (const Exception &e) {
    EXPECT_STREQ(L"Mirror driver client didn't initilized.", e.getMessage());
  }
  EXPECT_THROW(driver.grab(), Exception);
}

// The whole driver with its cursor detectors on an X server, the screen from the fake device.
TEST_F(MirrorScreenDriverTest, TheDriverServesTheMirrorsScreen)
{
  PrivateXServer server;
  ASSERT_EQ("", server.start());
  std::unique_ptr<FakeMirrorDevices> owned(new FakeMirrorDevices(320, 200));
  FakeMirrorDevices *fake = owned.get();
  // The driver takes ownership of the device, so the raw pointer taken before the move is good
  // only while the driver lives.
  Win32MirrorScreenDriver driver(&keeper, &listener, &frameBufferLock, &log, std::move(owned),
                                 server.name());
  KeeperDrain drain(&keeper);
  driver.startChangeDetection();
  EXPECT_EQ(Dimension(320, 200), driver.screenSize());
  fake->bits()[0] = 0x123456;
  // A null area asks for the whole screen; the pixel set just before must then be in the frame
  // buffer.
  ASSERT_TRUE(driver.captureScreen(nullptr));
  EXPECT_EQ(0x123456u, *static_cast<uint32_t *>(driver.screenFrameBuffer()->pixelPointer(0, 0)));
  {
    AutoLock al(&frameBufferLock);
    fake->writeRecord(0, 1, 2, 3, 4);
    fake->setCounter(1);
  }
  ASSERT_TRUE(listener.waitFor([&] { return drain.changedCovers(Rect(1, 2, 3, 4)); }));
  EXPECT_FALSE(driver.screenFormatChanged());
  fake->changeDisplay();
  ASSERT_TRUE(listener.waitFor([&] { return driver.screenFormatChanged(); }));
  EXPECT_TRUE(driver.adoptScreenFormat());
  // The display change came without a new size, so once the new client is adopted the size counts
  // as unchanged.
  EXPECT_FALSE(driver.screenSizeChanged());
  driver.stopChangeDetection();
}

} // namespace
