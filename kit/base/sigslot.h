// Type-safe signals and slots for the kit.
//
//   class Socket {
//    public:
//     sigslot::signal1<Socket*> SignalConnected;
//     sigslot::signal2<Socket*, int> SignalClosed;
//   };
//   class Client : public sigslot::has_slots<> {
//    public:
//     void OnConnected(Socket* s);
//   };
//   socket.SignalConnected.connect(&client, &Client::OnConnected);
//   socket.SignalConnected(&socket);   // or .emit(&socket)
//
// A slot holder (anything that derives from has_slots<>) is disconnected from
// every signal when it is destroyed, and a signal disconnects itself from its
// holders when it is destroyed.
//
// Emission rules:
// - A slot may connect or disconnect any slot (itself included), destroy any
//   slot holder (its own included) and even destroy the object that owns the
//   signal. A slot that was disconnected or whose holder was destroyed during
//   an emission is not called later in that emission; a slot connected during
//   an emission is first called by the next emission.
// - Slots run on the emitting thread, in the order they were connected.
//
// Thread rules (lock policies):
// - single_threaded: no locking; the signal and all its holders belong to one
//   thread.
// - multi_threaded_local (the default): every signal and every holder has its
//   own recursive mutex. An emission holds the signal's mutex while it calls
//   the slots, so a holder destroyed on another thread waits until a running
//   emission has finished. A holder that may be destroyed on a thread other
//   than the emitting one must call disconnect_all() at the start of its own
//   destructor (the has_slots base destructor runs after the derived members
//   are already gone). Do not let a slot wait for a thread that is emitting
//   the same signal.
// - multi_threaded_global: one process-wide recursive mutex for all signals
//   and holders of that policy.
#ifndef KIT_BASE_SIGSLOT_H_
#define KIT_BASE_SIGSLOT_H_

#include <algorithm>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace sigslot {

class single_threaded {
 public:
  void lock() {}
  void unlock() {}
};

class multi_threaded_local {
 public:
  multi_threaded_local() = default;
  // A copy gets its own mutex.
  multi_threaded_local(const multi_threaded_local&) {}
  multi_threaded_local& operator=(const multi_threaded_local&) { return *this; }
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

class multi_threaded_global {
 public:
  void lock() { Mutex().lock(); }
  void unlock() { Mutex().unlock(); }

 private:
  static std::recursive_mutex& Mutex() {
    static std::recursive_mutex mutex;
    return mutex;
  }
};

#ifndef SIGSLOT_DEFAULT_MT_POLICY
#define SIGSLOT_DEFAULT_MT_POLICY multi_threaded_local
#endif

template <class mt_policy>
class lock_block {
 public:
  explicit lock_block(mt_policy* policy) : policy_(policy) { policy_->lock(); }
  ~lock_block() { policy_->unlock(); }
  lock_block(const lock_block&) = delete;
  lock_block& operator=(const lock_block&) = delete;

 private:
  mt_policy* policy_;
};

class has_slots_interface;

// What a slot holder sees of a signal.
class signal_base {
 public:
  virtual void slot_disconnect(has_slots_interface* slot) = 0;

 protected:
  virtual ~signal_base() = default;
};

// What a signal sees of a slot holder.
class has_slots_interface {
 public:
  virtual void signal_connect(signal_base* sender) = 0;
  virtual void signal_disconnect(signal_base* sender) = 0;
  virtual void disconnect_all() = 0;

 protected:
  virtual ~has_slots_interface() = default;
};

template <class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class has_slots : public has_slots_interface, public mt_policy {
 public:
  has_slots() = default;
  // Connections are not copied: a copy starts without any.
  has_slots(const has_slots&) : has_slots_interface(), mt_policy() {}
  has_slots& operator=(const has_slots&) { return *this; }
  ~has_slots() override { disconnect_all(); }

  void signal_connect(signal_base* sender) override {
    lock_block<mt_policy> lock(this);
    senders_.insert(sender);
  }

  void signal_disconnect(signal_base* sender) override {
    lock_block<mt_policy> lock(this);
    senders_.erase(sender);
  }

  void disconnect_all() override {
    // The senders are told without holding our own lock, so that the lock
    // order is never holder-then-signal against a signal that is connecting.
    std::set<signal_base*> senders;
    {
      lock_block<mt_policy> lock(this);
      senders.swap(senders_);
    }
    for (signal_base* sender : senders) sender->slot_disconnect(this);
  }

 private:
  std::set<signal_base*> senders_;
};

// A signal with any number of arguments; signal0 .. signal8 below name it
// with the classic argument counts.
template <class mt_policy, class... Args>
class signal_with_thread_policy : public signal_base {
 public:
  signal_with_thread_policy() : state_(std::make_shared<State>()) {}
  // A copy has the same slots connected.
  signal_with_thread_policy(const signal_with_thread_policy& other)
      : signal_base(), state_(std::make_shared<State>()) {
    std::vector<std::shared_ptr<Connection>> conns;
    {
      lock_block<mt_policy> lock(&other.state_->policy);
      for (const auto& c : other.state_->connections)
        conns.push_back(std::make_shared<Connection>(c->dest, c->call));
    }
    {
      lock_block<mt_policy> lock(&state_->policy);
      state_->connections.assign(conns.begin(), conns.end());
    }
    for (const auto& c : conns) c->dest->signal_connect(this);
  }
  signal_with_thread_policy& operator=(const signal_with_thread_policy&) = delete;

  ~signal_with_thread_policy() override { disconnect_all(); }

  // Connects |obj|'s member |method|. |Dest| must derive from has_slots<>.
  // Connecting the same holder twice calls it twice.
  template <class Dest, class Base>
  void connect(Dest* obj, void (Base::*method)(Args...)) {
    Base* target = obj;
    Add(obj, [target, method](Args... args) { (target->*method)(args...); });
  }
  template <class Dest, class Base>
  void connect(Dest* obj, void (Base::*method)(Args...) const) {
    const Base* target = obj;
    Add(obj, [target, method](Args... args) { (target->*method)(args...); });
  }

  // Removes every connection of |obj|.
  void disconnect(has_slots_interface* obj) {
    if (Remove(obj)) obj->signal_disconnect(this);
  }

  void disconnect_all() {
    std::list<std::shared_ptr<Connection>> conns;
    {
      lock_block<mt_policy> lock(&state_->policy);
      conns.swap(state_->connections);
      for (auto& c : conns) c->alive = false;
    }
    std::set<has_slots_interface*> told;
    for (auto& c : conns) {
      if (told.insert(c->dest).second) c->dest->signal_disconnect(this);
    }
  }

  bool is_empty() const {
    lock_block<mt_policy> lock(&state_->policy);
    return state_->connections.empty();
  }
  bool is_connected(const has_slots_interface* obj) const {
    lock_block<mt_policy> lock(&state_->policy);
    for (const auto& c : state_->connections)
      if (c->dest == obj) return true;
    return false;
  }

  void emit(Args... args) {
    // |state| keeps the mutex and the connections alive even when a slot
    // destroys this signal.
    std::shared_ptr<State> state = state_;
    lock_block<mt_policy> lock(&state->policy);
    std::vector<std::shared_ptr<Connection>> snapshot(state->connections.begin(),
                                                      state->connections.end());
    for (const auto& c : snapshot) {
      if (c->alive) c->call(args...);
    }
  }
  void operator()(Args... args) { emit(args...); }

  // has_slots_interface callback: the holder is going away.
  void slot_disconnect(has_slots_interface* obj) override { Remove(obj); }

 private:
  struct Connection {
    Connection(has_slots_interface* d, std::function<void(Args...)> f)
        : dest(d), call(std::move(f)) {}
    has_slots_interface* dest;
    std::function<void(Args...)> call;
    // Cleared under the signal's lock; read by an emission under the same lock.
    std::atomic<bool> alive{true};
  };
  struct State {
    mutable mt_policy policy;
    std::list<std::shared_ptr<Connection>> connections;
  };

  // Removes every connection of |obj|; returns whether there was one.
  bool Remove(has_slots_interface* obj) {
    bool found = false;
    lock_block<mt_policy> lock(&state_->policy);
    auto& conns = state_->connections;
    for (auto it = conns.begin(); it != conns.end();) {
      if ((*it)->dest == obj) {
        (*it)->alive = false;
        it = conns.erase(it);
        found = true;
      } else {
        ++it;
      }
    }
    return found;
  }

  void Add(has_slots_interface* dest, std::function<void(Args...)> call) {
    {
      lock_block<mt_policy> lock(&state_->policy);
      state_->connections.push_back(std::make_shared<Connection>(dest, std::move(call)));
    }
    dest->signal_connect(this);
  }

  std::shared_ptr<State> state_;
};

template <class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal0 : public signal_with_thread_policy<mt_policy> {};
template <class A1, class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal1 : public signal_with_thread_policy<mt_policy, A1> {};
template <class A1, class A2, class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal2 : public signal_with_thread_policy<mt_policy, A1, A2> {};
template <class A1, class A2, class A3, class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal3 : public signal_with_thread_policy<mt_policy, A1, A2, A3> {};
template <class A1, class A2, class A3, class A4,
          class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal4 : public signal_with_thread_policy<mt_policy, A1, A2, A3, A4> {};
template <class A1, class A2, class A3, class A4, class A5,
          class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal5 : public signal_with_thread_policy<mt_policy, A1, A2, A3, A4, A5> {};
template <class A1, class A2, class A3, class A4, class A5, class A6,
          class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal6 : public signal_with_thread_policy<mt_policy, A1, A2, A3, A4, A5, A6> {};
template <class A1, class A2, class A3, class A4, class A5, class A6, class A7,
          class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal7
    : public signal_with_thread_policy<mt_policy, A1, A2, A3, A4, A5, A6, A7> {};
template <class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8,
          class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal8
    : public signal_with_thread_policy<mt_policy, A1, A2, A3, A4, A5, A6, A7, A8> {};

}  // namespace sigslot

#endif  // KIT_BASE_SIGSLOT_H_
