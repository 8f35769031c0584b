#include "vncjingle/vncjinglesocket.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kit/base/thread.h"
#include "tests/vncjingle/faketunnelstream.h"

namespace {

// Waits until everything posted to |thread| so far has run.
void Drain(rtc::Thread* thread) {
  std::promise<void> done;
  thread->PostTask([&done] { done.set_value(); });
  done.get_future().wait();
}

class VncJingleSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_.SetName("owner");
    ASSERT_TRUE(owner_.Start());
    stream_.reset(new FakeTunnelStream);
    socket_.reset(owner_.Invoke<VncJingleSocket*>(
        [this] { return new VncJingleSocket(stream_.get(), &owner_); }));
    Drain(&owner_);
  }
  void TearDown() override {
    socket_.reset();
    owner_.Stop();
  }
  template <class F>
  void OnOwner(F f) {
    owner_.Invoke<void>(f);
  }
  int ReadByte() {
    uint8_t b = 0;
    return socket_->read(&b, 1) == 1 ? b : -1;
  }

  rtc::Thread owner_;
  std::unique_ptr<FakeTunnelStream> stream_;
  std::unique_ptr<VncJingleSocket> socket_;
};

TEST_F(VncJingleSocketTest, WritesReachTheStreamIn2000BytePieces) {
  std::string data(5000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  EXPECT_EQ(5000, socket_->write(data.data(), data.size()));
  Drain(&owner_);
  OnOwner([&] {
    EXPECT_EQ((std::vector<size_t>{2000, 2000, 1000}), stream_->pieces);
    EXPECT_EQ(data, stream_->outbound);
  });
}

TEST_F(VncJingleSocketTest, HeldBackSendsResumeOnTheWriteEvent) {
  const struct {
    const char* name;
    int write_error;
    size_t write_room;
    size_t first;
  } cases[] = {
      {"not connected yet keeps every byte", ENOTCONN, static_cast<size_t>(-1), 0},
      {"a blocked stream takes the rest later", 0, 3000, 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OnOwner([&] {
      stream_->outbound.clear();
      stream_->write_error = c.write_error;
      stream_->write_room = c.write_room;
    });
    std::string data(5000, 'q');
    EXPECT_EQ(5000, socket_->write(data.data(), data.size()));
    Drain(&owner_);
    OnOwner([&] {
      EXPECT_EQ(c.first, stream_->outbound.size());
      stream_->write_error = 0;
      stream_->write_room = static_cast<size_t>(-1);
      stream_->Fire(rtc::SE_WRITE);
      EXPECT_EQ(data, stream_->outbound);
    });
  }
}

TEST_F(VncJingleSocketTest, OtherSendFailuresCloseTheSocket) {
  OnOwner([&] { stream_->write_error = EPIPE; });
  EXPECT_EQ(3, socket_->write("abc", 3));
  Drain(&owner_);
  OnOwner([&] { EXPECT_EQ(1, stream_->closes); });
  EXPECT_EQ(-1, ReadByte());
  EXPECT_EQ(3, socket_->write("abc", 3));  // dropped, yet reported whole
}

// How each kind of end reaches the reader: the bytes that came, then -1 (a
// byte standing for the end would be read as the peer's next message). Each
// read returns what has arrived, up to its length.
TEST(VncJingleSocketEndTest, EndsReachTheReaderAfterTheBufferedBytes) {
  const struct {
    const char* name;
    int how;  // 0 close event, 1 read error, 2 end of stream
    size_t read_size;
    std::vector<int> expected;  // bytes as read, -1 for each failed read
  } cases[] = {
      {"peer close", 0, 1, {'a', 'b', -1, -1}},
      {"read error", 1, 1, {'a', 'b', -1}},
      {"end of stream", 2, 1, {'a', 'b', -1}},
      {"a longer read takes what is left", 0, 4, {'a', 'b', -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rtc::Thread owner;
    ASSERT_TRUE(owner.Start());
    FakeTunnelStream stream;
    std::unique_ptr<VncJingleSocket> socket(owner.Invoke<VncJingleSocket*>(
        [&] { return new VncJingleSocket(&stream, &owner); }));
    owner.Invoke<void>([&] {
      stream.inbound = "ab";
      stream.Fire(rtc::SE_READ);
      if (c.how == 0) stream.Fire(rtc::SE_CLOSE, 0);
      if (c.how == 1) { stream.read_error = ECONNRESET; stream.Fire(rtc::SE_READ); }
      if (c.how == 2) { stream.eos = true; stream.Fire(rtc::SE_READ); }
    });
    std::vector<int> got;
    while (got.size() < c.expected.size()) {
      uint8_t buf[8] = {};
      ptrdiff_t n = socket->read(buf, c.read_size);
      if (n < 0) got.push_back(-1);
      for (ptrdiff_t i = 0; i < n; ++i) got.push_back(buf[i]);
    }
    EXPECT_EQ(c.expected, got);
    socket.reset();
    owner.Stop();
  }
}

// The reader stops: the owner thread must stay free while the stream keeps
// the rest; once the reader goes on, every byte arrives in order.
TEST_F(VncJingleSocketTest, AStoppedReaderHoldsTheStreamBackNotTheOwner) {
  const size_t kTotal = 8u << 20;
  std::string data(kTotal, '\0');
  std::mt19937 gen(5);
  for (auto& ch : data) ch = static_cast<char>(gen());
  OnOwner([&] {
    stream_->inbound = data;
    stream_->Fire(rtc::SE_READ);  // returns: the owner does not wait for the reader
    EXPECT_EQ(kTotal - (VncJingleSocket::kBufferSize - 1), stream_->unread());
  });
  bool owner_free = false;
  OnOwner([&] { owner_free = true; });
  EXPECT_TRUE(owner_free);
  std::string got(kTotal, '\0');
  for (size_t off = 0; off < kTotal;) {
    ptrdiff_t n = socket_->read(&got[off], std::min<size_t>(100000, kTotal - off));
    ASSERT_GT(n, 0);
    off += static_cast<size_t>(n);
  }
  EXPECT_TRUE(got == data);
  OnOwner([&] { EXPECT_EQ(0u, stream_->unread()); });
}

TEST_F(VncJingleSocketTest, AnEndAfterAFullRingComesAfterEveryByte) {
  const size_t kCapacity = VncJingleSocket::kBufferSize - 1;
  OnOwner([&] {
    stream_->inbound.assign(kCapacity + 10, 'z');
    stream_->Fire(rtc::SE_READ);
    stream_->Fire(rtc::SE_CLOSE, ECONNRESET);
  });
  std::string got(kCapacity, '\0');
  ASSERT_EQ(static_cast<ptrdiff_t>(kCapacity), socket_->read(&got[0], kCapacity));
  EXPECT_EQ(std::string(kCapacity, 'z'), got);
  EXPECT_EQ(-1, ReadByte());
}

TEST_F(VncJingleSocketTest, CloseEndsABlockedReadAndTwiceIsHarmless) {
  std::thread reader([&] { EXPECT_EQ(-1, ReadByte()); });
  socket_->close();
  reader.join();
  socket_->close();
  owner_.Post(socket_.get(), 7);  // an unknown id is ignored
  Drain(&owner_);
  OnOwner([&] {
    EXPECT_EQ(1, stream_->closes);
    stream_->Fire(rtc::SE_READ);  // no longer listened to
  });
}

// Sockets made on a running owner thread, as the tunnel layer makes them,
// and deleted on the test's thread.
class VncJingleSocketLifetimeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(owner_.Start()); }
  void TearDown() override {
    Drain(&owner_);
    owner_.Stop();
  }
  VncJingleSocket* NewSocket() {
    return owner_.Invoke<VncJingleSocket*>(
        [this] { return new VncJingleSocket(&stream_, &owner_); });
  }
  rtc::Thread owner_;
  FakeTunnelStream stream_;
};

// Deleting the socket on the reader's thread while the owner thread is busy
// with stream events must leave the owner thread nothing freed to touch.
TEST_F(VncJingleSocketLifetimeTest, DeletedWhileTheOwnerFiresEvents) {
  for (int round = 0; round < 50; ++round) {
    VncJingleSocket* socket = NewSocket();
    for (int i = 0; i < 20; ++i) {
      owner_.PostTask([this] {
        stream_.inbound.append(3000, 'x');
        stream_.Fire(rtc::SE_READ | rtc::SE_WRITE);
      });
    }
    socket->write("hello", 5);
    delete socket;
  }
}

// A close still queued on the owner thread when the socket is deleted is not
// lost with the socket's messages: the stream is closed all the same, so the
// peer learns that the tunnel has ended.
TEST_F(VncJingleSocketLifetimeTest, DeletedRightAfterCloseStillClosesTheStream) {
  for (int round = 0; round < 50; ++round) {
    VncJingleSocket* socket = NewSocket();
    socket->close();
    delete socket;
    Drain(&owner_);
    ASSERT_EQ(round + 1, owner_.Invoke<int>([this] { return stream_.closes; }))
        << "round " << round;
  }
}

}  // namespace
