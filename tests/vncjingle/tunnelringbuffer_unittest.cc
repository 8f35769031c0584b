/*
 * Checks the ring buffer's byte order, its space accounting and its blocking behaviour. A table
 * runs single steps on a tiny ring from one thread, where a blocked call would hang the test, so
 * its steps are chosen never to wait. Two further tests use threads to show that a close or a
 * first byte ends a wait. The last one streams a long pattern between two threads and compares
 * each byte with its offset.
 */
#include "vncjingle/tunnelringbuffer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// One step of a table case on a ring of 8 bytes (capacity 7).
struct Step {
  char op;  // 'w' write, 's' write some, 'r' read, 'm' read some, 'p' peek, 'c' consume, 'x' close
  std::string bytes;     // written, or expected from a read or peek
  // For 's' this is the count WriteSome must return: 2 when "fghij" meets 2 free bytes.
  size_t length;         // for consume and read some, and for reads that must fail
  bool ok;               // expected result of w / r / p
  // Also fixes the readable count, which must be 7 minus this value.
  size_t free_after;     // FreeSpace() after the step
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// Each case starts on a fresh ring. In the wrap case, with slots 0 to 7, "abcde" fills 0 to 4 and
// reading four leaves "e" in 4; "fghij" then takes 5, 6, 7, 0 and 1, so six bytes are held and 1
// is free. In the closed case, a refused read of 3 takes nothing, so the next read still gets both
// bytes.
TEST(TunnelRingBufferTest, TableOfFillWrapPeekAndConsume) {
  const Case cases[] = {
      {"empty ring reads nothing",
       {{'r', "", 1, false, 7}}},
      {"fill to capacity leaves one byte unused and reads back whole",
       {{'w', "abcdefg", 0, true, 0},
        {'s', "h", 0, true, 0},
        {'w', "abcdefgh", 0, false, 0},  // longer than the capacity: refused
        {'r', "abcdefg", 0, true, 7}}},
      {"wrap around the end of the array",
       {{'w', "abcde", 0, true, 2},
        {'r', "abcd", 0, true, 6},
        {'w', "fghij", 0, true, 1},  // e fghij: write position wraps
        {'r', "efghij", 0, true, 7},
        {'r', "", 1, false, 7}}},
      {"peek leaves the bytes, consume drops them",
       {{'w', "xyz", 0, true, 4},
        {'p', "xy", 0, true, 4},
        {'p', "xyz", 0, true, 4},
        {'c', "", 2, true, 6},
        {'r', "z", 0, true, 7}}},
      {"peek across the wrap",
       {{'w', "123456", 0, true, 1},
        {'r', "12345", 0, true, 6},
        {'w', "7890", 0, true, 2},
        {'p', "67890", 0, true, 2},
        {'c', "", 5, true, 7}}},
      {"consume more than readable stops at readable",
       {{'w', "ab", 0, true, 5}, {'c', "", 9, true, 7}, {'r', "", 1, false, 7}}},
      {"write some takes what fits",
       {{'w', "abcde", 0, true, 2},
        {'s', "fghij", 2, true, 0},
        {'r', "abcdefg", 0, true, 7}}},
      {"read some takes what there is, up to the length",
       {{'w', "abc", 0, true, 4},
        {'m', "ab", 2, true, 6},
        {'m', "c", 5, true, 7}}},
      {"read some across the wrap",
       {{'w', "123456", 0, true, 1},
        {'r', "12345", 0, true, 6},
        {'w', "7890", 0, true, 2},
        {'m', "67890", 9, true, 7}}},
      {"read some on a closed ring takes the rest, then nothing",
       {{'w', "ab", 0, true, 5},
        {'x', "", 0, true, 5},
        {'m', "ab", 5, true, 7},
        {'m', "", 1, true, 7}}},
      {"a closed ring still delivers what it holds, then fails",
       {{'w', "ab", 0, true, 5},
        {'x', "", 0, true, 5},
        {'w', "c", 0, false, 5},
        {'r', "abc", 3, false, 5},
        {'r', "ab", 0, true, 7},
        {'r', "", 1, false, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TunnelRingBuffer ring(8);
    // The figures in the table and the check after each step rest on this capacity.
    ASSERT_EQ(7u, ring.capacity());
    int index = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(index++);
      switch (s.op) {
        case 'w':
          // Write waits for space, so the table writes more than is free only where it is refused
          // at once: above the capacity or after a close.
          EXPECT_EQ(s.ok, ring.Write(s.bytes.data(), s.bytes.size()));
          break;
        case 's':
          EXPECT_EQ(s.length, ring.WriteSome(s.bytes.data(), s.bytes.size()));
          break;
        case 'r':
        case 'p': {
          // A read that must succeed asks for exactly the expected bytes; one that must fail takes
          // its size from the step, as its bytes may be empty.
          const size_t n = s.ok ? s.bytes.size() : s.length;
          std::string got(n, '\0');
          // The third argument says not to wait for missing bytes, since no other thread would
          // supply them.
          EXPECT_EQ(s.ok, ring.Read(&got[0], n, false, s.op == 'p'));
          if (s.ok) {
            EXPECT_EQ(s.bytes, got);
          }
          break;
        }
        case 'm': {
          std::string got(s.length, '\0');
          // ReadSome blocks on an empty open ring, so 'm' steps run only with bytes held or after
          // a close. Shrinking to the returned count lets one comparison check both count and
          // content.
          got.resize(ring.ReadSome(&got[0], s.length));
          EXPECT_EQ(s.bytes, got);
          break;
        }
        case 'c':
          ring.Consume(s.length);
          break;
        case 'x':
          ring.Close();
          break;
      }
      EXPECT_EQ(s.free_after, ring.FreeSpace());
      EXPECT_EQ(7u - s.free_after, ring.Available());
    }
  }
}

// The reader wants 4 bytes with 2 held, and the writer 6 with 5 free, so neither can finish until
// the close. The close may also come before either thread gets to its call; the result is the
// same, so no sleep is needed.
TEST(TunnelRingBufferTest, CloseWakesAWaitingReaderAndWriter) {
  TunnelRingBuffer ring(8);
  ASSERT_TRUE(ring.Write("ab", 2));
  std::thread reader([&] {
    char b[4];
    EXPECT_FALSE(ring.Read(b, 4, true, false));  // only 2 ever arrive
  });
  std::thread writer([&] { EXPECT_FALSE(ring.Write("cdefgh", 6)); });  // 5 free
  ring.Close();
  reader.join();
  writer.join();
  // Neither failed call took or left a part: just "ab" remains.
  EXPECT_EQ(2u, ring.Available());
}

TEST(TunnelRingBufferTest, ReadSomeWaitsForTheFirstByteOrTheClose) {
  TunnelRingBuffer ring(8);
  std::thread reader([&] {
    char b[4];
    EXPECT_EQ(1u, ring.ReadSome(b, 4));  // blocks until the first byte
    EXPECT_EQ('q', b[0]);
    EXPECT_EQ(0u, ring.ReadSome(b, 4));  // blocks until the close
  });
  ASSERT_TRUE(ring.Write("q", 1));
  while (ring.Available() != 0) std::this_thread::yield();
  // Closed only once the ring is empty, so the first ReadSome has already taken its byte and the
  // close can only end the second.
  ring.Close();
  reader.join();
}

// The byte at stream offset |p|.
uint8_t PatternAt(size_t p) {
  // The shifts keep the pattern from repeating every 256 bytes: offset 0 gives 0 and offset 2048
  // gives 131, where the plain product would give 0 for both. A stale byte from one lap of the
  // 0x200000 ring earlier differs too, as p >> 19 moves by 4.
  return static_cast<uint8_t>((p ^ (p >> 11) ^ (p >> 19)) * 131u);
}

// A few hundred MiB in random chunk sizes from one thread to another; every
// byte is checked against its offset.
TEST(TunnelRingBufferTest, StressRandomChunksKeepEveryByte) {
  // 256 MiB, which is 128 laps of the ring's array.
  const size_t kTotal = 256u << 20;
  TunnelRingBuffer ring(0x200000);
  std::thread producer([&] {
    // Fixed seeds repeat the same sizes on each run; the reader uses another seed and range, so
    // chunk borders on the two sides drift apart.
    std::mt19937 sizes(1);
    std::vector<uint8_t> chunk;
    for (size_t sent = 0; sent < kTotal;) {
      // At most 70000 bytes, well below the capacity, above which Write refuses. The minimum trims
      // the last chunk so that the total is exact.
      size_t n = std::min<size_t>(kTotal - sent, 1 + sizes() % 70000);
      chunk.resize(n);
      for (size_t i = 0; i < n; ++i) chunk[i] = PatternAt(sent + i);
      ASSERT_TRUE(ring.Write(chunk.data(), n));
      sent += n;
    }
  });
  std::mt19937 sizes(3);
  std::vector<uint8_t> chunk;
  size_t bad = 0;
  for (size_t got = 0; got < kTotal;) {
    size_t n = std::min<size_t>(kTotal - got, 1 + sizes() % 90000);
    chunk.resize(n);
    // About one chunk in four goes through a peek followed by Consume, which must advance the
    // stream just as a plain read does.
    bool peek = (sizes() & 3) == 0;
    ASSERT_TRUE(ring.Read(chunk.data(), n, true, peek));
    if (peek) ring.Consume(n);
    // Mismatches are counted and checked once at the end, which avoids a failure message per byte.
    for (size_t i = 0; i < n; ++i) bad += chunk[i] != PatternAt(got + i);
    got += n;
  }
  producer.join();
  EXPECT_EQ(0u, bad);
  EXPECT_EQ(0u, ring.Available());
}

}  // namespace
