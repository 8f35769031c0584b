#ifndef MODEL_CHATROOMMEMBERINTERFACE_H
#define MODEL_CHATROOMMEMBERINTERFACE_H

// What the room asks of a remote member's model.
class ChatroomMemberInterface
{
public:
    virtual ~ChatroomMemberInterface() = default;
    // The member's video is on.
    virtual bool videoOn() const = 0;
    // The video windows are shown for this member (false while its shared desktop is).
    virtual bool videoWindowsShown() const = 0;
    // The member shares its desktop.
    virtual bool desktopShared() const = 0;
};

#endif
