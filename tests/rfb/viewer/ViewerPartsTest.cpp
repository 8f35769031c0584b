// The viewer's parts on their own: decoder registry, capability tables, Raw banding, the
// expansion of three-byte pixels, and the update notifier with its cursor painter.
#include "RecordingAdapter.h"
#include "rfb/common/AutoLock.h"
#include "rfb/common/EncodingDefs.h"
#include "rfb/viewer/CapsContainer.h"
#include "rfb/viewer/CopyRectDecoder.h"
#include "rfb/viewer/DecoderOfRectangle.h"
#include "rfb/viewer/DecoderRegistry.h"
#include "rfb/viewer/FbUpdateNotifier.h"
#include "rfb/viewer/RawDecoder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(DecoderRegistryTest, EncodingListFallsBackToRaw)
{
  LogWriter log(nullptr);
  {
    DecoderRegistry registry(&log);
    // With no decoder added, the list still holds 0, the number of Raw, so it is not empty even
    // for a bare registry.
    EXPECT_EQ(std::vector<int32_t>{0}, registry.getEncodings());
  }
  DecoderRegistry registry(&log);
  // The registry takes ownership of the decoders it is given, so the test deletes none of them.
  EXPECT_TRUE(registry.addDecoder(new RawDecoder(&log), 0));
  EXPECT_EQ(std::vector<int32_t>{0}, registry.getEncodings());
  // A second decoder for the same number is refused (and freed: the leak checker watches).
  EXPECT_FALSE(registry.addDecoder(new RawDecoder(&log), 5));
  EXPECT_TRUE(registry.addDecoder(new CopyRectDecoder(&log), 10));
  // CopyRect (encoding 1), added with 10, is listed ahead of Raw (encoding 0), added with 0,
  // although Raw was added first.
  EXPECT_EQ((std::vector<int32_t>{1, 0}), registry.getEncodings());
  // Disallowing CopyRect drops its number from the list even though its decoder was added.
  registry.allowCopyRect(false);
  EXPECT_EQ(std::vector<int32_t>{0}, registry.getEncodings());
}

TEST(CapsContainerTest, OnlyExactlyMatchingRecordsAreEnabled)
{
  CapsContainer caps;
  caps.add(5, "STDV", "HEXTILE_", StringStorage(L"Hextile"));
  // Code, vendor and name must all match: first the vendor differs by one letter, then the code,
  // and neither attempt adds to the enabled list.
  EXPECT_FALSE(caps.enable(RfbCapabilityInfo(5, "STDW", "HEXTILE_")));
  EXPECT_FALSE(caps.enable(RfbCapabilityInfo(6, "STDV", "HEXTILE_")));
  EXPECT_EQ(0u, caps.numEnabled());
  EXPECT_TRUE(caps.enable(RfbCapabilityInfo(5, "STDV", "HEXTILE_")));
  // Enabling the same record twice is accepted and listed twice, which is why the count is 2 and
  // order 1 still yields code 5.
  EXPECT_TRUE(caps.enable(RfbCapabilityInfo(5, "STDV", "HEXTILE_")));
  EXPECT_EQ(2u, caps.numEnabled());
  EXPECT_EQ(5, caps.getByOrder(1));
  // The order counts from 0, so 2 is one past the end and gives 0.
  EXPECT_EQ(0, caps.getByOrder(2));
  // A mismatch later clears the flag but keeps the list.
  EXPECT_FALSE(caps.enable(RfbCapabilityInfo(5, "STDV", "HEXTILX_")));
  EXPECT_FALSE(caps.isEnabled(5));
}

TEST(RawDecoderTest, BandsHoldAboutSixtyFourKilopixels)
{
  // The height is 65536 pixels divided by the width: 65536 / 1024 = 64 rows. A width of 0 gives 0
  // instead of a division by zero.
  EXPECT_EQ(64, RawDecoder::bandHeight(1024));
  EXPECT_EQ(65536, RawDecoder::bandHeight(1));
  EXPECT_EQ(0, RawDecoder::bandHeight(0));
}

// Reaches the decoders' shared pixel helpers.
class PixelHelpers : public DecoderOfRectangle
{
public:
  using DecoderOfRectangle::expandTriplets;
};

TEST(ExpandTripletsTest, EveryPixelIsPlacedWhateverTheCount)
{
  // Counts below, at and beyond the 16-pixel blocks; each three-byte value placed low, one byte
  // up (the high three bytes of a 32-bit pixel), or with its outer bytes exchanged.
  struct Mode { unsigned shift; bool swapOuter; };
  // 37 makes two whole blocks and a tail of 5; 15 and 17 sit on either side of one block.
  for (size_t count : {1u, 15u, 16u, 17u, 37u, 64u}) {
    for (Mode mode : {Mode{0, false}, Mode{8, false}, Mode{0, true}}) {
      SCOPED_TRACE(testing::Message() << count << " pixels, shift " << mode.shift << ", swap "
                                      << mode.swapOuter);
      std::vector<uint8_t> in(count * 3);
      for (size_t i = 0; i < in.size(); i++) {
        // Since 7 is odd and the longest input has 192 bytes, no byte value repeats, so a
        // misplaced or duplicated byte shows up as a mismatch.
        in[i] = static_cast<uint8_t>(i * 7 + 1);
      }
      // One guard pixel beyond the end must stay untouched.
      std::vector<uint8_t> out((count + 1) * 4, 0xEE);
      PixelHelpers::expandTriplets(in.data(), out.data(), count, mode.shift, mode.swapOuter);
      for (size_t i = 0; i < count; i++) {
        // The first byte is the lowest. For the first pixel, bytes 1, 8, 15 give 0x0F0801; shift 8
        // makes it 0x0F080100, and swapping the outer bytes makes it 0x01080F.
        uint32_t v = in[i * 3] | in[i * 3 + 1] << 8 | static_cast<uint32_t>(in[i * 3 + 2]) << 16;
        uint32_t expected = mode.swapOuter ? (v >> 16) | (v & 0xFF00) | (v & 0xFF) << 16
                                           : v << mode.shift;
        uint32_t got;
        memcpy(&got, &out[i * 4], 4);
        ASSERT_EQ(expected, got) << "pixel " << i;
      }
      EXPECT_EQ(std::vector<uint8_t>(4, 0xEE), std::vector<uint8_t>(out.end() - 4, out.end()));
    }
  }
}

class NotifierTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    PixelFormat pf;
    Dimension dim(32, 32);
    ASSERT_TRUE(fb.setProperties(&dim, &pf));
    // The frame buffer starts black, so a zero pixel in the window means that no cursor is drawn
    // there.
    fb.setColor(0, 0, 0);
    notifier.reset(new FbUpdateNotifier(&fb, &lock, &log));
    notifier->resume();
  }
  // The notifier holds pointers to the frame buffer, lock, log and adapter, so it is destroyed
  // while they still exist.
  void TearDown() override { notifier.reset(); }
  std::vector<uint8_t> whiteCursor(int w, int h)
  {
    return std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 0xFF);
  }
  // Reads the picture held by the adapter, not the frame buffer. The top byte carries no colour
  // and is masked off, so white compares as 0xFFFFFF.
  uint32_t viewPixel(int x, int y)
  {
    uint32_t v;
    memcpy(&v, adapter.view.pixelPointer(x, y), 4);
    return v & 0xFFFFFF;
  }

  LogWriter log{nullptr};
  LocalMutex lock;
  FrameBuffer fb;
  RecordingAdapter adapter;
  std::unique_ptr<FbUpdateNotifier> notifier;
};

TEST_F(NotifierTest, ChangesBeforeTheAdapterAreDeliveredAfterIt)
{
  Rect r(1, 1, 5, 5);
  notifier->notifyFormatChange();
  notifier->notifyRegionChange(&r);
  notifier->attachAdapter(&adapter);
  EXPECT_TRUE(adapter.waitFor([&] { return adapter.formatChanges == 1 && adapter.rectChanges >= 2; }));
}

TEST_F(NotifierTest, CursorIsShownToTheWindowAndRemovedFromTheFrameBuffer)
{
  notifier->attachAdapter(&adapter);
  notifier->notifyFormatChange();
  ASSERT_TRUE(adapter.waitFor([&] { return adapter.formatChanges == 1; }));
  // The hot spot (1, 1) is subtracted from the pointer position: at (10, 10) the 4 x 4 cursor
  // covers (9, 9) to (12, 12). The mask has one byte per row, and 0xF0 sets the bits of its four
  // pixels.
  notifier->notifyCursorShape(Point(1, 1), 4, 4, whiteCursor(4, 4), std::vector<uint8_t>(4, 0xF0));
  notifier->notifyPointerPosition(Point(10, 10));
  EXPECT_TRUE(adapter.waitFor([&] { return viewPixel(9, 9) == 0xFFFFFF && viewPixel(12, 12) == 0xFFFFFF; }));
  // A pointer move alone repaints the old place without the cursor.
  notifier->notifyPointerPosition(Point(20, 20));
  EXPECT_TRUE(adapter.waitFor([&] { return viewPixel(9, 9) == 0 && viewPixel(19, 19) == 0xFFFFFF; }));
  // The frame buffer itself never keeps the cursor.
  AutoLock al(&lock);
  uint32_t v;
  memcpy(&v, fb.pixelPointer(19, 19), 4);
  EXPECT_EQ(0u, v & 0xFFFFFF);
}

// A new size or pixel format gives the window a fresh picture: the cursor is
// painted into it again, not left out until the pointer moves.
TEST_F(NotifierTest, CursorStaysInTheWindowAcrossAFormatChange)
{
  notifier->attachAdapter(&adapter);
  notifier->notifyFormatChange();
  ASSERT_TRUE(adapter.waitFor([&] { return adapter.formatChanges == 1; }));
  notifier->notifyCursorShape(Point(1, 1), 4, 4, whiteCursor(4, 4), std::vector<uint8_t>(4, 0xF0));
  notifier->notifyPointerPosition(Point(10, 10));
  ASSERT_TRUE(adapter.waitFor([&] { return viewPixel(9, 9) == 0xFFFFFF; }));
  // The pointer does not move after this. Waiting for the second format change together with the
  // white pixels keeps the earlier picture from satisfying the check.
  notifier->notifyFormatChange();
  EXPECT_TRUE(adapter.waitFor([&] {
    return adapter.formatChanges == 2 && viewPixel(9, 9) == 0xFFFFFF && viewPixel(12, 12) == 0xFFFFFF;
  }));
}

TEST_F(NotifierTest, CursorAtTheEdgeIsClippedAndEmptyCursorDrawsNothing)
{
  notifier->attachAdapter(&adapter);
  notifier->notifyFormatChange();
  ASSERT_TRUE(adapter.waitFor([&] { return adapter.formatChanges == 1; }));
  // With hot spot (2, 2) and the pointer at (0, 0) the cursor starts at (-2, -2), leaving only
  // pixels 0 and 1 of each axis visible. At (31, 31) it spans 29 to 32, and the last column and
  // row fall outside the 32 x 32 buffer.
  notifier->notifyCursorShape(Point(2, 2), 4, 4, whiteCursor(4, 4), std::vector<uint8_t>(4, 0xF0));
  notifier->notifyPointerPosition(Point(0, 0));
  EXPECT_TRUE(adapter.waitFor([&] { return viewPixel(0, 0) == 0xFFFFFF && viewPixel(1, 1) == 0xFFFFFF; }));
  notifier->notifyPointerPosition(Point(31, 31));
  EXPECT_TRUE(adapter.waitFor([&] { return viewPixel(0, 0) == 0 && viewPixel(30, 30) == 0xFFFFFF; }));
  int before;
  {
    std::lock_guard<std::mutex> l(adapter.mutex);
    // Taken before the empty shape is sent, so that the wait below needs a repaint made after this
    // point.
    before = adapter.rectChanges;
  }
  notifier->notifyCursorShape(Point(0, 0), 0, 0, {}, {});
  notifier->notifyPointerPosition(Point(5, 5));
  EXPECT_TRUE(adapter.waitFor([&] { return viewPixel(30, 30) == 0 && adapter.rectChanges > before; }));
  EXPECT_EQ(0u, viewPixel(5, 5));
}

TEST_F(NotifierTest, NoAdapterCallsAfterTheNotifierHasStopped)
{
  notifier->attachAdapter(&adapter);
  notifier->terminate();
  // Waiting for the thread to end makes the counts read next final; a call still in progress could
  // otherwise raise them later.
  notifier->wait();
  int calls;
  {
    std::lock_guard<std::mutex> l(adapter.mutex);
    calls = adapter.rectChanges + adapter.formatChanges;
  }
  Rect r(0, 0, 4, 4);
  notifier->notifyRegionChange(&r);
  notifier->notifyFormatChange();
  // Passes only if the wait runs out with both counters unchanged; the short limit keeps this
  // expected timeout from slowing the tests.
  EXPECT_FALSE(adapter.waitFor([&] { return adapter.rectChanges + adapter.formatChanges != calls; }, 100));
}

}
