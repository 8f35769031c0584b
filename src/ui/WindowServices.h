#ifndef WINDOWSERVICES_H
#define WINDOWSERVICES_H

#include <QString>

class DesktopOpener;
class JingleGlue;
class UiTimerFactory;
class VelmarConfig;

// What the windows are built over: the settings store, the session controller, the timer
// factory and the opener of web addresses and programs, plus where the local pages are and
// which X display the idle watcher watches. All must outlive the windows.
struct WindowServices {
    VelmarConfig *config = nullptr;
    JingleGlue *glue = nullptr;
    UiTimerFactory *timers = nullptr;
    DesktopOpener *opener = nullptr;
    // The folder of the local pages: <program folder>/../Pages.
    QString pagesFolder;
    // Empty: $DISPLAY.
    QString inputDisplay;
    // How often the idle watcher asks for the idle time.
    int idlePollMs = 1000;

    // The program's own: VelmarConfig::instance(), JingleGlue::instance(), the system timers
    // and opener, the Pages folder beside the program's.
    static WindowServices program();
    static QString defaultPagesFolder();
};

#endif
