#ifndef PLATFORM_IDLEWATCHER_H
#define PLATFORM_IDLEWATCHER_H

#include <atomic>
#include <functional>
#include <string>

typedef struct _XDisplay Display;

// Watches the user's keyboard and mouse on an X display through a connection of its own:
// it asks the screen-saver extension for the server's idle time once per period (keys and
// relative and absolute pointer moves all reset it), and reports input when the last input
// the server counts has moved on since the earlier queries. The server answers at an
// unknown moment between sending a query and reading its answer, so each answer only
// bounds the last input's moment; the bounds of the queries since the last report are
// intersected, and input is reported when a new answer lies wholly after them (or the idle
// time fell outright). An input whose query answered late is so reported at a later query,
// never lost, and a quiet server never yields a report. It also holds a passive grab of
// Ctrl+Shift+A on the root window, whatever the lock modifiers, so the key never reaches
// the focused window.
//
// Threads: run() loops on the calling thread until stop(), which any thread may call (it
// wakes the loop through an eventfd); the callbacks run on the loop's thread.
class IdleWatcher
{
public:
    struct Callbacks {
        std::function<void()> activity; // input since the last query
        std::function<void()> hotkey;   // Ctrl+Shift+A pressed
    };

    static constexpr int DefaultPeriodMs = 1000;

    // |displayName| empty: $DISPLAY.
    IdleWatcher(const std::string &displayName, Callbacks callbacks,
                int periodMs = DefaultPeriodMs);
    ~IdleWatcher();
    IdleWatcher(const IdleWatcher &) = delete;
    IdleWatcher &operator=(const IdleWatcher &) = delete;

    // Connects and grabs the hotkey, on the thread that will call run(). False, with the
    // reason in |error|, when the display cannot be opened or has no screen-saver
    // extension; a hotkey that another client already holds is no failure (see
    // hotkeyGrabbed()).
    bool open(std::string *error = nullptr);
    bool hotkeyGrabbed() const { return m_hotkeyGrabbed; }

    // Watches until stop(); returns at once when open() failed. Then ungrabs and closes.
    void run();
    // Ends run(), now or as soon as it starts. Any thread.
    void stop();

    // Idle-time queries made so far (tests).
    int queries() const { return m_queries.load(); }
    // Why run() returned: "stopped", or what went wrong. After run().
    const char *endReason() const { return m_ended; }

private:
    void handleEvents();
    void query();
    void close();

    const std::string m_displayName;
    const Callbacks m_callbacks;
    const int m_periodMs;
    int m_wakeFd = -1;
    Display *m_display = nullptr;
    unsigned m_hotkeyCode = 0;
    bool m_hotkeyGrabbed = false;
    // The last input's moment, on this process's steady clock, as the answers since the
    // last report bound it; m_lastIdle < 0 before the first answer.
    long long m_inputAfterMs = 0;
    long long m_inputBeforeMs = 0;
    long long m_lastIdle = -1;
    std::atomic<int> m_queries{0};
    const char *m_ended = "not run";
};

#endif
