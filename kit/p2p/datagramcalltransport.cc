/*
 * Opens an audio and a video datagram channel on a new session, gives their components a
 * discarding receiver, and only then starts gathering.
 */
#include "kit/p2p/datagramcalltransport.h"

#include <nice/agent.h>

#include <memory>

#include "kit/p2p/niceutil.h"
#include "kit/p2p/rtpdescription.h"
#include "kit/p2p/session.h"

namespace cricket {

namespace {

void Drop(NiceAgent*, guint, guint, guint, gchar*, gpointer) {}

}  // namespace

void DatagramCallTransport::AttachTransport(Session* session) {
  // The thread is not the session's to end.
  std::shared_ptr<rtc::Thread> thread(network_thread_, [](rtc::Thread*) {});
  for (const char* content : {CN_AUDIO, CN_VIDEO}) {
    DatagramChannel* channel = session->CreateDatagramChannel(content, thread);
    network_thread_->Invoke<void>([&] {
      // Before Start has made the agent there is nothing to attach to.
      if (!channel->agent())
        return;
      std::lock_guard<std::recursive_mutex> lock(AgentSetupMutex());
      for (guint c = 1; c <= DatagramChannel::kComponents; ++c)
        nice_agent_attach_recv(channel->agent(), channel->stream_id(), c,
                               network_thread_->context(), &Drop, nullptr);
    });
    // Posted after the blocking Invoke, so the receivers are in place by then.
    channel->StartGathering();
  }
}

}  // namespace cricket
