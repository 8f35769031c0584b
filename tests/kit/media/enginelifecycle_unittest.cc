// The engine's threads without a peer: the worker that builds and changes
// the pipeline and runs its bus watch, the streaming threads that render the
// local preview, and sessions whose channels never meet a peer being set up
// and torn down while the preview runs.
#include <gst/gst.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kit/base/thread.h"
#include "kit/media/mediadevices.h"
#include "kit/media/mediaengine.h"
#include "kit/p2p/datagramchannel.h"
#include "kit/p2p/portallocator.h"
#include "tests/kit/media/mediaprobes.h"
#include "tests/support/GLibQuarkBlock.h"

namespace cricket {
namespace {

const bool kQuarkBlockIgnored = testing_support::IgnoreGLibQuarkBlock();

TEST(EngineLifecycleTest, PreviewAndSessionsComeAndGoOnTheWorker) {
  ASSERT_TRUE(kQuarkBlockIgnored);
  gst_init(nullptr, nullptr);
  rtc::Thread signal, worker;
  signal.SetName("signal");
  worker.SetName("media");
  ASSERT_TRUE(signal.Start());
  ASSERT_TRUE(worker.Start());
  MediaEngine::Options options;
  options.capture_width = 320;
  options.capture_height = 240;
  std::unique_ptr<MediaEngine> engine(new MediaEngine(&worker, options));
  ASSERT_TRUE(engine->SetDevices(kTestToneDevice, kTestRecorderDevice, kTestCameraDevice));

  // The preview runs the camera without a session; its pictures come in
  // order, and none after it is detached. A preview is a display, not a
  // transport: it drops pictures while its renderer is slow (loaded
  // sanitizer runs on two cores showed 10 of 25), so only a flow in order is
  // asked of it here; its share of the pictures is measured by media_bench.
  // A capture source lost to a session's branch sends nothing further and
  // fails the wait for pictures after the sessions.
  const int kPreviewPercent = 0;
  media_probes::CountingRenderer preview;
  ASSERT_TRUE(worker.Invoke<bool>([&] { return engine->SetPreviewRenderer(&preview); }));
  media_probes::ExpectFramesInOrder(preview.log().get(), 10, kPreviewPercent);

  HttpPortAllocator allocator("prc");
  allocator.set_flags(PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY);
  allocator.set_local_addresses({"127.0.0.1"});
  const PortConfiguration config = allocator.GetPortConfigurations("", "");
  for (int round = 0; round < 3; ++round) {
    std::unique_ptr<DatagramChannel> audio, video;
    signal.Invoke<void>([&] {
      audio.reset(new DatagramChannel("audio", &worker, &signal));
      video.reset(new DatagramChannel("video", &worker, &signal));
      audio->Start(config, true);
      video->Start(config, true);
    });
    MediaSessionStreams streams;
    streams.session_id = "s" + std::to_string(round);
    streams.audio.channel = audio.get();
    streams.audio.local_ssrc = 1;
    streams.video.channel = video.get();
    streams.video.local_ssrc = 2;
    ASSERT_TRUE(engine->AddSession(streams));
    EXPECT_TRUE(engine->GiveCamera(streams.session_id, 2, true));
    EXPECT_FALSE(engine->GiveCamera(streams.session_id, 3, true));  // not its source
    EXPECT_TRUE(engine->SetMute(streams.session_id, true));
    engine->RemoveSession(streams.session_id);
    EXPECT_FALSE(engine->HasSession(streams.session_id));
    signal.Invoke<void>([&] {
      audio.reset();
      video.reset();
    });
  }
  media_probes::ExpectFramesInOrder(preview.log().get(), 10, kPreviewPercent);

  ASSERT_TRUE(worker.Invoke<bool>([&] { return engine->SetPreviewRenderer(nullptr); }));
  const size_t seen = preview.count();
  engine->SetMute(true);  // a round trip through the worker
  EXPECT_EQ(seen, preview.count());
  engine.reset();
  signal.Stop();
  worker.Stop();
}

}  // namespace
}  // namespace cricket
