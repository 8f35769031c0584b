/*
 * Tests the byte streams from plain memory up to the gates around a socket. ScriptedChannel stands
 * in for the peer and records how many reads and which writes reach it, so the tests can check the
 * number of transfers as well as the values. The gate tests use a real socket pair, with the test
 * holding the other end. They cover how long the shared channel lives, how closing it wakes a
 * reader, and how the output gate's lock keeps whole messages together.
 */
#include "TestChannels.h"

#include "rfb/common/AutoLock.h"
#include "rfb/common/BufferedOutputStream.h"
#include "rfb/common/ByteArrayInputStream.h"
#include "rfb/common/ByteArrayOutputStream.h"
#include "rfb/common/DataInputStream.h"
#include "rfb/common/DataOutputStream.h"
#include "rfb/common/IOException.h"
#include "rfb/common/RfbInputGate.h"
#include "rfb/common/RfbOutputGate.h"

#include <gtest/gtest.h>

#include <thread>

TEST(DataInputStreamTest, BigEndianValuesOneByteAtATime)
{
  // The bytes add up to 2 + 2 + 4 + 4 + 8 + 1 = 21. With one byte per read, each value has to be
  // assembled from several reads.
  ScriptedChannel channel(std::string("\x12\x34" "\xFF\xFE" "\x89\xAB\xCD\xEF" "\xFF\xFF\xFF\xFE"
                                      "\x01\x02\x03\x04\x05\x06\x07\x08" "\x80",
                                      21),
                          1);
  DataInputStream input(&channel);
  EXPECT_EQ(0x1234, input.readUInt16());
  EXPECT_EQ(-2, input.readInt16());
  EXPECT_EQ(0x89ABCDEFu, input.readUInt32());
  EXPECT_EQ(-2, input.readInt32());
  EXPECT_EQ(0x0102030405060708ull, input.readUInt64());
  EXPECT_EQ(-128, input.readInt8());
}

TEST(DataInputStreamTest, AReadThatDeliversNothingEndsTheConnection)
{
  // A channel that reports 0 bytes (the peer has gone) must not be read for ever.
  ScriptedChannel channel(std::string("\x01", 1), 4);
  DataInputStream input(&channel);
  try {
    input.readUInt32();
    FAIL();
  } catch (const IOException &e) {
    EXPECT_STREQ(L"read data error, connection maybe closed", e.getMessage());
  }
  // The first read brings the single byte, the second brings none and ends the call.
  EXPECT_EQ(2, channel.reads);
}

TEST(DataInputStreamTest, ReadUtf8)
{
  // Length 0 reads only the four length bytes.
  std::string bytes("\0\0\0\0" "rest", 8);
  ScriptedChannel empty(bytes, 100);
  DataInputStream input(&empty);
  StringStorage text(L"old");
  input.readUTF8(&text);
  EXPECT_STREQ(L"", text.getString());
  // The text after the length must stay unread, and the old content of the string must be gone.
  EXPECT_EQ(4u, empty.consumed());

  std::string name = "\xE5\xA2\xA8\xE8\x88\x9F \xF0\x9F\x98\x80";
  // The name takes 3 + 3 + 1 + 4 = 11 bytes, so the big-endian length is three zero bytes and 11.
  // This one-byte shortcut holds for short names only.
  std::string message = std::string("\0\0\0", 3) + static_cast<char>(name.size()) + name;
  ScriptedChannel chinese(message, 3);
  DataInputStream input2(&chinese);
  input2.readUTF8(&text);
  EXPECT_STREQ(L"墨舟 \U0001F600", text.getString());
}

TEST(DataInputStreamTest, ReadUtf8RefusesPeerLengthsBeforeAllocating)
{
  // A peer announcing 4 GiB gets the connection ended, not an allocation.
  ScriptedChannel huge(std::string("\xFF\xFF\xFF\xFF" "abc", 7), 100);
  DataInputStream input(&huge);
  StringStorage text;
  EXPECT_THROW(input.readUTF8(&text), IOException);
  // Only the length was consumed, so the refusal came before any text was read.
  EXPECT_EQ(4u, huge.consumed());

  ScriptedChannel small(std::string("\0\0\0\x05" "abcde", 9), 100);
  DataInputStream input2(&small);
  // Five bytes are announced against a limit of 4; all five are there, so it is the limit that
  // refuses them.
  EXPECT_THROW(input2.readUTF8(&text, 4), IOException);
  // Fewer bytes than announced.
  ScriptedChannel cut(std::string("\0\0\0\x05" "ab", 6), 100);
  DataInputStream input3(&cut);
  EXPECT_THROW(input3.readUTF8(&text), IOException);
}

TEST(DataOutputStreamTest, ValuesAndQuietFailures)
{
  ScriptedChannel channel;
  DataOutputStream output(&channel);
  output.writeUInt8(0x80);
  output.writeUInt16(0x1234);
  output.writeInt32(-2);
  output.writeUInt64(0x0102030405060708ull);
  EXPECT_EQ(std::string("\x80\x12\x34\xFF\xFF\xFF\xFE\x01\x02\x03\x04\x05\x06\x07\x08", 15),
            channel.written);

  // A sink that accepts nothing ends the call instead of looping for ever.
  channel.refuseWrites = true;
  channel.writes.clear();
  output.writeUInt32(1);
  // One attempt and no retry; the failure does not surface as an exception either.
  EXPECT_EQ(1u, channel.writes.size());
  channel.refuseWrites = false;
  channel.close();
  output.writeUInt32(1);  // a closed channel: dropped quietly
}

TEST(ByteArrayStreamTest, InputEndsWithAnException)
{
  const char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  ByteArrayInputStream input(data, sizeof(data));
  char buffer[4];
  EXPECT_EQ(4, input.read(buffer, 4));
  EXPECT_EQ(4, input.read(buffer, 4));
  // A short read hands over the 2 bytes that are left; the exception comes only when nothing
  // remains.
  EXPECT_EQ(2, input.read(buffer, 4));
  EXPECT_EQ(8, buffer[0]);
  try {
    input.read(buffer, 4);
    FAIL();
  } catch (const IOException &e) {
    EXPECT_STREQ(L"End of stream reached", e.getMessage());
  }
}

TEST(ByteArrayStreamTest, OutputGrowsAndKeepsItsContent)
{
  ByteArrayOutputStream output(2);
  std::string expected;
  for (int i = 0; i < 300; i++) {
    // Lengths run from 0 to 16, so empty writes are mixed in, and the starting size of 2 is soon
    // outgrown.
    std::string piece(static_cast<size_t>(i % 17), static_cast<char>('a' + i % 26));
    output.write(piece.data(), piece.size());
    expected += piece;
  }
  EXPECT_EQ(expected, std::string(output.getBuffer(), output.size()));
  output.reset();
  EXPECT_EQ(0u, output.size());
}

TEST(BufferedOutputStreamTest, SmallWritesCollectLargeOnesGoThrough)
{
  std::string thousand(1000, 'a');
  {
    ScriptedChannel channel;
    BufferedOutputStream buffered(&channel);
    buffered.write(thousand.data(), 1000);
    // 1000 + 399 = 1399 bytes still stay in the buffer. One byte more, in the second block, does
    // not: the 1000 waiting bytes go out first and the 400 follow as a write of their own, which
    // keeps the order.
    buffered.write(std::string(399, 'b').data(), 399);
    EXPECT_EQ(1399u, buffered.getBufferedCount());
    EXPECT_TRUE(channel.writes.empty());
    buffered.flush();
    EXPECT_EQ(std::vector<size_t>{1399}, channel.writes);
  }
  {
    ScriptedChannel channel;
    {
      // The inner scope ends the stream before the channel, so the flush in its destructor still
      // has a channel to write to.
      BufferedOutputStream buffered(&channel);
      buffered.write(thousand.data(), 1000);
      buffered.write(std::string(400, 'b').data(), 400);
      EXPECT_EQ(0u, buffered.getBufferedCount());
      EXPECT_EQ((std::vector<size_t>{1000, 400}), channel.writes);
      buffered.write("xy", 2);
    }
    // The destructor flushes.
    EXPECT_EQ((std::vector<size_t>{1000, 400, 2}), channel.writes);
    EXPECT_EQ(thousand + std::string(400, 'b') + "xy", channel.written);
  }
}

TEST(RfbGateTest, OutputGateOutlivingTheInputGateWritesIntoNoFreedChannel)
{
  std::atomic<int> deleted{0};
  SocketChannel *channel;
  int peer;
  SocketChannel::makePair(&channel, &peer, &deleted);
  ASSERT_NE(nullptr, channel);
  RfbInputGate *input = new RfbInputGate(channel);
  // Both gates now use one channel object; the counter passed to makePair tells when it is
  // destroyed.
  RfbOutputGate *output = new RfbOutputGate(input->getChannel());
  {
    AutoLock guard(output);
    output->writeUInt32(0x01020304);
    output->flush();
  }
  char received[4];
  ASSERT_EQ(4, ::recv(peer, received, 4, MSG_WAITALL));
  EXPECT_EQ(0x04, received[3]);

  // Deleting the input gate closes the channel; the output gate may still flush.
  delete input;
  // Closed but not destroyed: the object has to last until the output gate is gone as well.
  EXPECT_EQ(0, deleted.load());
  {
    AutoLock guard(output);
    output->writeUInt32(5);
    output->flush();
  }
  delete output;
  EXPECT_EQ(1, deleted.load());
  ::close(peer);
}

TEST(RfbGateTest, CloseEndsABlockedReadOfAnotherThread)
{
  SocketChannel *channel;
  int peer;
  SocketChannel::makePair(&channel, &peer);
  ASSERT_NE(nullptr, channel);
  RfbInputGate input(channel);
  std::atomic<bool> failed{false};
  std::thread reader([&] {
    try {
      input.readUInt32();
    } catch (const IOException &) {
      failed = true;
    }
  });
  // The reader may or may not have reached its read by now; in both cases the read must fail, or
  // the join below would hang.
  input.close();
  reader.join();
  EXPECT_TRUE(failed.load());
  ::close(peer);
}

TEST(RfbGateTest, LockedMessagesOfSeveralThreadsNeverInterleave)
{
  SocketChannel *channel;
  int peer;
  SocketChannel::makePair(&channel, &peer);
  ASSERT_NE(nullptr, channel);
  RfbInputGate input(channel);
  RfbOutputGate output(input.getChannel());
  const int messages = 500;
  const int writers = 3;
  std::atomic<bool> ok{true};
  // Reads while the writers are running, because 1500 messages of 105 bytes could fill the
  // socket's buffers and block them. After a mismatch it keeps reading for the same reason.
  std::thread reader([&] {
    // Each message: its writer's id, a count, then the id again 100 times.
    SocketChannel peerChannel(peer);
    DataInputStream in(&peerChannel);
    for (int i = 0; i < messages * writers; i++) {
      uint8_t id = in.readUInt8();
      in.readUInt32();
      for (int k = 0; k < 100; k++) {
        if (in.readUInt8() != id) {
          ok = false;
        }
      }
    }
  });
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; w++) {
    // The writer's number is captured by value, since the loop changes w while the threads run.
    threads.emplace_back([&, w] {
      for (int i = 0; i < messages; i++) {
        // Held from the first byte through the flush; locking each write separately would let
        // another writer's bytes in between.
        AutoLock guard(&output);
        output.writeUInt8(static_cast<uint8_t>(w));
        output.writeUInt32(static_cast<uint32_t>(i));
        for (int k = 0; k < 100; k++) {
          output.writeUInt8(static_cast<uint8_t>(w));
        }
        output.flush();
      }
    });
  }
  for (std::thread &t : threads) {
    t.join();
  }
  reader.join();
  EXPECT_TRUE(ok.load());
}
