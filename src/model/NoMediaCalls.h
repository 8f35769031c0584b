#ifndef MODEL_NOMEDIACALLS_H
#define MODEL_NOMEDIACALLS_H

#include "model/RoomCalls.h"

// The program's calls while it has no media engine: nothing is placed (placeCall reports
// false), no device exists, everything else does nothing.
class NoMediaCalls : public RoomCalls
{
public:
    void setConnectionListener(ConnectionListener) override {}
    bool placeCall(const std::string &peer) override;
    void hangUp(const std::string &) override {}
    void setMuted(bool) override {}
    void setCapture(bool) override {}
    void setPreviewEnabled(bool) override {}
    void setPreviewShown(bool) override {}
    void setRemoteVideoShown(const std::string &, bool) override {}
    void setVideoWindowsShown(bool) override {}
    void setRenderParent(uint64_t) override {}
    void layoutVideo(int, int) override {}
    void resizeLocalPreview() override {}
    void setMouseCallback(MouseCallback) override {}
    void setSpeakerVolume(int) override {}
    void setMicrophoneVolume(int) override {}
    std::vector<std::string> devices(DeviceKind) override { return {}; }
    bool selectDevice(DeviceKind, const std::string &) override { return false; }
    void destroyRenderers() override {}
};

#endif
