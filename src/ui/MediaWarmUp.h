#ifndef UI_MEDIAWARMUP_H
#define UI_MEDIAWARMUP_H

#include <thread>

// Initialises GStreamer on a thread of its own. Its first initialisation reads its plug-in
// registry (on a first run: builds it, loading every plug-in), which takes from a tenth of a
// second to seconds. The home page's first load needs it on the GUI thread (the web view asks
// GStreamer which media it plays); started once the login is accepted, it runs while the main
// window is built and the XMPP login runs. A later initialisation on any thread waits for this
// one and then returns at once. (Not at the program's start: a dialog that is closed would wait
// for it, and it slowed the dialog's start under AddressSanitizer.)
//
// Threads: made and destroyed on one thread; the destructor waits for the initialisation.
class MediaWarmUp
{
public:
    MediaWarmUp();
    ~MediaWarmUp();

    MediaWarmUp(const MediaWarmUp &) = delete;
    MediaWarmUp &operator=(const MediaWarmUp &) = delete;

private:
    std::thread m_thread;
};

#endif
