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
// - An emission takes a copy of the connections under the signal's lock and
//   calls the slots without holding any lock, so a slot may wait for another
//   thread that emits, connects to or disconnects from the same signal.
//
// Thread rules (lock policies):
// - single_threaded: no locking; the signal and all its holders belong to one
//   thread.
// - multi_threaded_local (the default): every signal and every holder has its
//   own recursive mutex, which guards the connections only. Emissions from
//   several threads may run the same slot at once. Disconnecting a holder
//   (and so destroying it) on one thread waits until the holder's slot calls
//   that are under way on other threads have returned; a holder that may be
//   destroyed on a thread other than the emitting one must call
//   disconnect_all() at the start of its own destructor (the has_slots base
//   destructor runs after the derived members are already gone). Do not
//   disconnect or destroy a holder on a thread that one of its running slots
//   waits for.
// - multi_threaded_global: one process-wide recursive mutex for all signals
//   and holders of that policy.
#ifndef KIT_BASE_SIGSLOT_H_
#define KIT_BASE_SIGSLOT_H_

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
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
    }
    std::shared_ptr<State> state = state_;
    state->Retire(conns);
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
    // |state| keeps the connections alive even when a slot destroys this
    // signal; no lock is held while a slot runs.
    std::shared_ptr<State> state = state_;
    std::vector<std::shared_ptr<Connection>> snapshot;
    {
      lock_block<mt_policy> lock(&state->policy);
      snapshot.assign(state->connections.begin(), state->connections.end());
    }
    for (const auto& c : snapshot) {
      if (!state->Enter(c.get())) continue;
      struct Leave {
        State* state;
        Connection* c;
        ~Leave() { state->Leave(c); }
      } leave{state.get(), c.get()};
      c->call(args...);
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
    // Cleared once the connection is removed; both guarded by State::calls.
    bool alive = true;
    std::vector<std::thread::id> callers;  // threads inside |call| now
  };
  struct State {
    mutable mt_policy policy;
    std::list<std::shared_ptr<Connection>> connections;
    std::mutex calls;
    std::condition_variable call_left;

    // Before a call: false when the connection is gone.
    bool Enter(Connection* c) {
      std::lock_guard<std::mutex> lock(calls);
      if (!c->alive) return false;
      c->callers.push_back(std::this_thread::get_id());
      return true;
    }
    void Leave(Connection* c) {
      {
        std::lock_guard<std::mutex> lock(calls);
        auto& v = c->callers;
        v.erase(std::find(v.begin(), v.end(), std::this_thread::get_id()));
      }
      call_left.notify_all();
    }
    // After removing |conns| from the list: no call starts on them any more,
    // and the calls that other threads are making return before this does
    // (a call of this thread's own is never waited for).
    template <class Range>
    void Retire(const Range& conns) {
      const std::thread::id self = std::this_thread::get_id();
      std::unique_lock<std::mutex> lock(calls);
      for (const auto& c : conns) c->alive = false;
      for (const auto& c : conns) {
        call_left.wait(lock, [&] {
          return std::all_of(c->callers.begin(), c->callers.end(),
                             [&](std::thread::id t) { return t == self; });
        });
      }
    }
  };

  // Removes every connection of |obj|; returns whether there was one.
  bool Remove(has_slots_interface* obj) {
    std::vector<std::shared_ptr<Connection>> removed;
    std::shared_ptr<State> state = state_;
    {
      lock_block<mt_policy> lock(&state->policy);
      auto& conns = state->connections;
      for (auto it = conns.begin(); it != conns.end();) {
        if ((*it)->dest == obj) {
          removed.push_back(*it);
          it = conns.erase(it);
        } else {
          ++it;
        }
      }
    }
    state->Retire(removed);
    return !removed.empty();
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
