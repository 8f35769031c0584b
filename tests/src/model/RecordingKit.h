#ifndef TESTS_SRC_MODEL_RECORDINGKIT_H
#define TESTS_SRC_MODEL_RECORDINGKIT_H

#include "kit/base/thread.h"
#include "tests/src/model/RecordingCalls.h"

#include "model/MemberParts.h"
#include "model/RoomKit.h"

#include <memory>

// A room's signalling thread and kit whose calls only record, as the member models borrow
// them. The kit's objects go on the signalling thread before it stops: declare this before
// the models that use it.
class RecordingKit
{
public:
    RecordingKit()
    {
        m_signalling.SetName("signalling");
        m_signalling.Start();
        auto calls = std::make_unique<RecordingCalls>(&m_signalling);
        m_calls = calls.get();
        m_kit.calls = std::move(calls);
    }
    ~RecordingKit()
    {
        m_signalling.Invoke<void>([this] { m_kit.close(); });
        m_signalling.Stop();
    }

    // Without timers and views.
    MemberParts parts()
    {
        MemberParts p;
        p.signalling = &m_signalling;
        p.kit = &m_kit;
        return p;
    }
    RecordingCalls *calls() const { return m_calls; }

private:
    rtc::Thread m_signalling;
    RoomKit m_kit;
    RecordingCalls *m_calls = nullptr;
};

#endif
