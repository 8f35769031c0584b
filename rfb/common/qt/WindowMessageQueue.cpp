/*
 * Hands messages from posting threads to the thread that runs the event loop: post fills a locked
 * deque and writes to an eventfd, whose notifier calls runWaiting.
 */
#include "rfb/common/qt/WindowMessageQueue.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

WindowMessageQueue::WindowMessageQueue(std::function<void(const WindowMessage &)> handler)
  : m_handler(std::move(handler)),
    m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
    m_notifier(nullptr)
{
  if (m_wakeFd >= 0) {
    m_notifier = new QSocketNotifier(m_wakeFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &WindowMessageQueue::runWaiting);
  }
}

WindowMessageQueue::~WindowMessageQueue()
{
  // The notifier watches the descriptor, so it goes before the descriptor is closed.
  delete m_notifier;
  if (m_wakeFd >= 0) {
    close(m_wakeFd);
  }
}

void WindowMessageQueue::post(const WindowMessage &message)
{
  bool wake;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_messages.push_back(message);
    // A size of 1 means the queue was empty. Later posts need no wake of their own, since
    // runWaiting takes the whole queue.
    wake = m_messages.size() == 1;
  }
  if (wake && m_wakeFd >= 0) {
    const uint64_t one = 1;
    ssize_t written = write(m_wakeFd, &one, sizeof(one));
    (void)written;
  }
}

void WindowMessageQueue::clear()
{
  std::lock_guard<std::mutex> guard(m_lock);
  m_messages.clear();
}

void WindowMessageQueue::runWaiting()
{
  uint64_t count = 0;
  // The wake is consumed before the queue is taken. In the other order, a post between the two
  // steps would lose its wake and its message would be stranded.
  ssize_t got = read(m_wakeFd, &count, sizeof(count));
  (void)got;
  std::deque<WindowMessage> waiting;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    waiting.swap(m_messages);
  }
  // The handler runs without the lock, so it may call post itself.
  for (const WindowMessage &message : waiting) {
    m_handler(message);
  }
}
