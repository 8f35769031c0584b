#include "vncjingle/vncjinglesocket.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "kit/base/logging.h"

namespace {
// Large calls move through the rings in parts, so a writer need not wait for
// a ring that is entirely empty.
const size_t kMaxPart = VncJingleSocket::kBufferSize / 4;
}  // namespace

VncJingleSocket::VncJingleSocket(rtc::StreamInterface* stream,
                                 rtc::Thread* owner_thread,
                                 std::shared_ptr<rtc::Thread> keep_thread)
    : stream_(stream),
      recv_(new TunnelRingBuffer(kBufferSize)),
      send_(new TunnelRingBuffer(kBufferSize)),
      owner_thread_(owner_thread),
      chunk_(kReadChunk),
      keep_thread_(std::move(keep_thread)) {
  if (stream_) {
    stream_->SignalEvent.connect(this, &VncJingleSocket::OnStreamEvent);
    // Bytes that arrived before this socket was listening are picked up here.
    if (owner_thread)
      owner_thread->Post(this, MSG_PUMP);
  }
}

VncJingleSocket::~VncJingleSocket() {
  rtc::Thread* owner = owner_thread_.exchange(nullptr);
  recv_->Close();
  send_->Close();
  // Leave the stream on its own thread, so that no event handler of this
  // socket is running or can start once the buffers go. A close that is still
  // queued there would be dropped with the socket's messages: it happens now.
  if (owner) {
    owner->Invoke<void>([this] {
      if (close_requested_.load())
        CloseStream();
      disconnect_all();
    });
  }
  disconnect_all();
  ClearPendingMessages();
  keep_thread_.reset();
}

ptrdiff_t VncJingleSocket::read(void* buffer, size_t length) {
  if (!owner_thread_.load())
    return -1;
  if (length == 0)
    return 0;
  const size_t got = recv_->ReadSome(buffer, length);
  if (got == 0) {
    // Closed and drained: however the stream ended, the reader sees a failed
    // read, never a byte that did not come from the peer.
    errno = EWOULDBLOCK;
    return -1;
  }
  MadeRoom();
  return static_cast<ptrdiff_t>(got);
}

void VncJingleSocket::MadeRoom() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (read_held_.exchange(false)) {
    if (rtc::Thread* owner = owner_thread_.load())
      owner->Post(this, MSG_PUMP);
  }
}

ptrdiff_t VncJingleSocket::write(const void* buffer, size_t length) {
  rtc::Thread* owner = owner_thread_.load();
  if (!owner || !send_)
    return -1;
  errno = 0;
  const uint8_t* src = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    const size_t part = std::min(length - done, kMaxPart);
    if (!send_->Write(src + done, part))
      break;  // closed: the rest is dropped
    done += part;
    if (!flush_posted_.exchange(true))
      owner->Post(this, MSG_FLUSH);
  }
  return static_cast<ptrdiff_t>(length);
}

void VncJingleSocket::close() {
  close_requested_.store(true);
  recv_->Close();
  send_->Close();
  if (rtc::Thread* owner = owner_thread_.load())
    owner->Post(this, MSG_CLOSE);
}

void VncJingleSocket::OnMessage(rtc::Message* msg) {
  switch (msg->message_id) {
    case MSG_FLUSH:
      FlushSend();
      break;
    case MSG_CLOSE:
      CloseStream();
      break;
    case MSG_PUMP:
      ReadFromStream();
      FlushSend();
      break;
    default:
      break;
  }
  delete msg->pdata;
}

void VncJingleSocket::OnStreamEvent(rtc::StreamInterface* stream, int events,
                                    int error) {
  if (stream != stream_)
    return;
  if (events & rtc::SE_CLOSE) {
    if (error)
      LOG(LS_INFO) << "Socket closed with error: " << error;
    else
      LOG(LS_INFO) << "Socket closed";
    CloseStream();
    return;
  }
  if (events & rtc::SE_OPEN)
    LOG(LS_INFO) << "Socket connected";
  if (events & rtc::SE_WRITE)
    FlushSend();
  if (events & rtc::SE_READ)
    ReadFromStream();
}

void VncJingleSocket::ReadFromStream() {
  while (stream_) {
    size_t room = std::min(recv_->FreeSpace(), kReadChunk);
    if (room == 0) {
      // Hold the stream back until the reader makes room (MadeRoom).
      read_held_.store(true);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (recv_->FreeSpace() == 0 || recv_->closed())
        return;
      read_held_.store(false);
      continue;
    }
    size_t got = 0;
    int error = 0;
    rtc::StreamResult result = stream_->Read(chunk_.data(), room, &got, &error);
    if (result == rtc::SR_SUCCESS) {
      recv_->WriteSome(chunk_.data(), got);
      continue;
    }
    if (result == rtc::SR_BLOCK)
      return;
    if (result == rtc::SR_ERROR) {
      LOG(LS_ERROR) << "Error on recv: " << error;
    } else if (result == rtc::SR_EOS) {
      LOG(LS_ERROR) << "End of stream on recv";
    } else {
      LOG(LS_ERROR) << "Recv failed";
    }
    CloseStream();
    return;
  }
}

void VncJingleSocket::FlushSend() {
  flush_posted_.exchange(false);
  uint8_t piece[kWritePiece];
  while (stream_) {
    const size_t count = std::min(send_->Available(), kWritePiece);
    if (count == 0)
      return;
    send_->Read(piece, count, false, true);
    size_t written = 0;
    int error = 0;
    rtc::StreamResult result = stream_->Write(piece, count, &written, &error);
    if (result == rtc::SR_SUCCESS) {
      send_->Consume(written);
      continue;
    }
    if (result == rtc::SR_BLOCK) {
      LOG(LS_INFO) << "Send blocked";
      return;
    }
    if (result == rtc::SR_ERROR && error == ENOTCONN) {
      LOG(LS_INFO) << "Send failed - not connected yet";
      return;
    }
    if (result == rtc::SR_ERROR)
      LOG(LS_WARNING) << "Send failed - " << error;
    else if (result != rtc::SR_EOS)
      LOG(LS_ERROR) << "Send failed";
    CloseStream();
    return;
  }
}

void VncJingleSocket::CloseStream() {
  if (stream_) {
    stream_->SignalEvent.disconnect(this);
    stream_->Close();
    stream_ = nullptr;
  }
  recv_->Close();
  send_->Close();
}
