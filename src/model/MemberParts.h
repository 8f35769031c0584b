#ifndef MODEL_MEMBERPARTS_H
#define MODEL_MEMBERPARTS_H

class DesktopViewFactory;
class TimerFactory;
struct RoomKit;

namespace rtc {
class Thread;
}

// What the room lends its member models; all outlive them. The kit's objects are reached
// only on the signalling thread, by a synchronous call, and may be gone (null) once the
// session has closed.
struct MemberParts {
    rtc::Thread *signalling = nullptr;
    RoomKit *kit = nullptr;              // never null
    TimerFactory *timers = nullptr;      // never null
    DesktopViewFactory *views = nullptr; // may be null (no desktop views)
};

#endif
