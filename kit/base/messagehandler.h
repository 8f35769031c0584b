// Messages, their payloads and the handlers that receive them on a queue's
// thread (see messagequeue.h and thread.h).
#ifndef KIT_BASE_MESSAGEHANDLER_H_
#define KIT_BASE_MESSAGEHANDLER_H_

#include <stdint.h>

#include <memory>
#include <utility>

namespace rtc {

// Payload of a message. The handler that receives a message owns its data
// and deletes it in OnMessage; data of a message that is cleared or dropped
// unrun is deleted by the queue.
class MessageData {
 public:
  MessageData() {}
  virtual ~MessageData() {}
};

template <class T>
class TypedMessageData : public MessageData {
 public:
  explicit TypedMessageData(const T& data) : data_(data) {}
  explicit TypedMessageData(T&& data) : data_(std::move(data)) {}
  const T& data() const { return data_; }
  T& data() { return data_; }

 private:
  T data_;
};

// Takes ownership of a heap object.
template <class T>
class ScopedMessageData : public MessageData {
 public:
  explicit ScopedMessageData(T* data) : data_(data) {}
  const T* data() const { return data_.get(); }
  T* data() { return data_.get(); }
  T* release() { return data_.release(); }

 private:
  std::unique_ptr<T> data_;
};

class MessageHandler;

// Message ids that match any id (for Clear).
static const uint32_t MQID_ANY = static_cast<uint32_t>(-1);

struct Message {
  MessageHandler* phandler = nullptr;
  uint32_t message_id = 0;
  MessageData* pdata = nullptr;
};

// Receives messages on the thread of the queue they were posted to.
//
// Liveness: when a handler is destroyed, every message still queued for it on
// any queue is removed (its data deleted), and the destructor waits while
// another thread is inside this handler's OnMessage. So once ~MessageHandler
// has returned, OnMessage never runs again. Because a derived class's members
// are gone before this base destructor runs, a handler that may be destroyed
// on a thread other than the one its messages run on calls
// ClearPendingMessages() first thing in its own destructor. While it waits,
// the destroying thread serves nothing: the running OnMessage must not wait
// for that thread (for instance by a Send to it).
class MessageHandler {
 public:
  virtual ~MessageHandler();
  virtual void OnMessage(Message* msg) = 0;

 protected:
  MessageHandler() {}
  // Removes this handler's messages from every queue and waits for a running
  // OnMessage on another thread to return. Idempotent.
  void ClearPendingMessages();

 private:
  MessageHandler(const MessageHandler&) = delete;
  MessageHandler& operator=(const MessageHandler&) = delete;
};

// Runs a functor once and keeps its result; Thread::Invoke uses it.
template <class ReturnT, class FunctorT>
class FunctorMessageHandler : public MessageHandler {
 public:
  explicit FunctorMessageHandler(FunctorT functor) : functor_(std::move(functor)) {}
  void OnMessage(Message* msg) override {
    result_ = functor_();
    ran_ = true;
  }
  ReturnT MoveResult() { return std::move(result_); }
  bool ran() const { return ran_; }

 private:
  FunctorT functor_;
  ReturnT result_{};
  bool ran_ = false;
};

template <class FunctorT>
class FunctorMessageHandler<void, FunctorT> : public MessageHandler {
 public:
  explicit FunctorMessageHandler(FunctorT functor) : functor_(std::move(functor)) {}
  void OnMessage(Message* msg) override {
    functor_();
    ran_ = true;
  }
  void MoveResult() {}
  bool ran() const { return ran_; }

 private:
  FunctorT functor_;
  bool ran_ = false;
};

}  // namespace rtc

#endif  // KIT_BASE_MESSAGEHANDLER_H_
