#ifndef PLATFORM_MAILBOX_H
#define PLATFORM_MAILBOX_H

#include <cstdint>
#include <deque>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

// Where callbacks on other threads (the controller thread, the transport's) leave copies for
// the GUI thread: a queue under a standard mutex, and a wake-up through an eventfd that a
// socket notifier of the owner watches. No Qt event crosses the threads, so every hand-over is
// one that ThreadSanitizer can follow (Qt's own event queue locks are invisible to it).
//
// The owner closes the mailbox when it goes; letters posted later are dropped. Callbacks hold
// the mailbox by a shared pointer, so it lives as long as the last pending callback.
template <typename Letter>
class Mailbox
{
public:
    Mailbox() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Mailbox()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Mailbox(const Mailbox &) = delete;
    Mailbox &operator=(const Mailbox &) = delete;

    // Readable while letters wait.
    int fd() const { return m_fd; }

    // Any thread.
    void post(Letter letter)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return;
        m_letters.push_back(std::move(letter));
        const uint64_t one = 1;
        (void)!::write(m_fd, &one, sizeof one);
    }

    // The owner's thread: every letter waiting, oldest first.
    std::deque<Letter> take()
    {
        uint64_t count;
        (void)!::read(m_fd, &count, sizeof count);
        std::lock_guard<std::mutex> lock(m_mutex);
        std::deque<Letter> letters;
        letters.swap(m_letters);
        return letters;
    }

    // The owner's thread, when it goes.
    void close()
    {
        std::deque<Letter> dropped;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
            dropped.swap(m_letters);
        }
    }

private:
    const int m_fd;
    std::mutex m_mutex;
    bool m_closed = false;         // guarded by m_mutex
    std::deque<Letter> m_letters;  // guarded by m_mutex
};

#endif
