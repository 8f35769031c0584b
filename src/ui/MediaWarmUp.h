#ifndef UI_MEDIAWARMUP_H
#define UI_MEDIAWARMUP_H

#include <atomic>
#include <thread>

// Initialises GStreamer on a thread of its own. Its first initialisation reads its plug-in
// registry (on a first run: builds it, loading every plug-in), which takes from a tenth of a
// second to seconds. The web engine's first script and the home page's first load need it on
// the GUI thread (the web view asks GStreamer which media it plays); started while the login
// dialog waits (or, at the latest, once the login is accepted), it runs beside the dialog, the
// main window's construction and the XMPP login. A later initialisation on any thread waits
// for this one and then returns at once. (Not before the login dialog is shown: it slowed the
// dialog's start under AddressSanitizer.)
//
// Threads: made and destroyed on one thread; the destructor waits for the initialisation.
class MediaWarmUp
{
public:
    MediaWarmUp();
    ~MediaWarmUp();

    MediaWarmUp(const MediaWarmUp &) = delete;
    MediaWarmUp &operator=(const MediaWarmUp &) = delete;

    // The initialisation has returned: a call on the GUI thread no longer waits.
    bool finished() const { return m_finished.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

#endif
