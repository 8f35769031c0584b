/*
 * Runs functions from other threads on one thread that owns an X connection. The constructor
 * blocks until execute has connected or failed. After that, call places a pointer in the single
 * job slot and sleeps until the done flag or the end of the thread wakes it. One mutex guards this
 * shared state, and a second admits one caller at a time.
 */
#include "XCallThread.h"

#include "platform/XConnection.h"
#include "rfb/common/Exception.h"
#include "rfb/common/StringStorage.h"

XCallThread::XCallThread(const std::string &displayName)
  : m_displayName(displayName),
    m_started(false),
    m_ended(false),
    m_job(nullptr),
    m_jobDone(false)
{
  resume();
  std::string error;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_condition.wait(lock, [this] { return m_started || m_ended; });
    error = m_connectError;
  }
  if (!error.empty()) {
    // The destructor does not run when a constructor throws, so the thread has to be finished
    // here, before its members go.
    wait();
    StringStorage message;
    message.format(L"%hs", error.c_str());
    throw Exception(message.getString());
  }
}

XCallThread::~XCallThread()
{
  terminate();
  wait();
}

void XCallThread::call(const std::function<void(XConnection *)> &function)
{
  std::lock_guard<std::mutex> callLock(m_callMutex);
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_ended) {
      throw Exception(L"The X connection thread has ended");
    }
    // A pointer is enough, because the caller's function outlives the wait below.
    m_job = &function;
    m_jobDone = false;
    m_jobError = nullptr;
    m_condition.notify_all();
    m_condition.wait(lock, [this] { return m_jobDone || m_ended; });
    if (!m_jobDone) {
      m_job = nullptr;
      throw Exception(L"The X connection thread has ended");
    }
    error = m_jobError;
    m_jobError = nullptr;
  }
  if (error) {
    std::rethrow_exception(error);
  }
}

void XCallThread::wakeForStop()
{
  // Holding the mutex keeps the wake-up from falling between execute's test of its condition and
  // its sleep.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_condition.notify_all();
}

void XCallThread::execute()
{
  std::unique_ptr<XConnection> connection;
  try {
    connection.reset(new XConnection(m_displayName));
  } catch (const std::exception &e) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connectError = e.what();
    m_ended = true;
    m_condition.notify_all();
    return;
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  m_started = true;
  m_condition.notify_all();
  while (true) {
    m_condition.wait(lock, [this] { return stopRequested() || m_job != nullptr; });
    // Leaving with a job still posted is allowed: m_jobDone stays false and the waiting call
    // throws.
    if (stopRequested() || !connection->isAlive()) {
      break;
    }
    const std::function<void(XConnection *)> *job = m_job;
    m_job = nullptr;
    lock.unlock();
    std::exception_ptr error;
    try {
      (*job)(connection.get());
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    m_jobError = error;
    m_jobDone = true;
    m_condition.notify_all();
  }
  m_ended = true;
  m_condition.notify_all();
  lock.unlock();
  connection.reset();
}
