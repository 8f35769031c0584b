// A live camera, gated as the media engine gates its camera, feeding a
// consumer that stalls: the pictures the consumer takes after the stall are
// recent again at once, on a test clock that the test moves ("late" is the
// pipeline's own clock against the pictures' times).
#include "kit/media/lateframegate.h"

#include <gst/app/gstappsink.h>
#include <gst/check/gsttestclock.h>
#include <gst/gst.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/GLibQuarkBlock.h"

namespace cricket {
namespace {

const bool kQuarkBlockIgnored = testing_support::IgnoreGLibQuarkBlock();

const GstClockTime kPicture = GST_SECOND / 30;
const GstClockTime kMaxLag = 100 * GST_MSECOND;
const GstClockTime kStall = 3 * GST_SECOND;

// videotestsrc (live, 30 fps) -> queue of 2 -> appsink taken one picture at
// a time by the test, on a test clock; with a gate on the camera's output,
// or none.
class StalledConsumer {
 public:
  explicit StalledConsumer(bool gated) {
    pipeline_ = gst_parse_launch(
        "videotestsrc name=camera is-live=true pattern=black ! "
        "video/x-raw,format=I420,width=64,height=48,framerate=30/1 ! "
        "queue name=queue max-size-buffers=2 max-size-bytes=0 max-size-time=0 ! "
        "appsink name=out sync=false max-buffers=1 drop=false",
        nullptr);
    clock_ = gst_test_clock_new();
    gst_pipeline_use_clock(GST_PIPELINE(pipeline_), clock_);
    sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
    queue_ = gst_bin_get_by_name(GST_BIN(pipeline_), "queue");
    if (gated) {
      GstElement* camera = gst_bin_get_by_name(GST_BIN(pipeline_), "camera");
      GstPad* pad = gst_element_get_static_pad(camera, "src");
      gate_ = LateFrameGate::Attach(pad, kMaxLag);
      gst_object_unref(pad);
      gst_object_unref(camera);
    }
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~StalledConsumer() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(sink_);
    gst_object_unref(queue_);
    gst_object_unref(clock_);
    gst_object_unref(pipeline_);
  }

  // The pipeline's running time.
  GstClockTime Now() {
    return gst_clock_get_time(clock_) - gst_element_get_base_time(pipeline_);
  }

  // How late the next picture is when the consumer takes it. The clock
  // moves on to the camera's next picture when the camera waits for it and
  // nothing is on its way (one picture may be between the queue and the
  // consumer).
  GstClockTime NextLag() {
    for (int tries = 0; tries < 1000; ++tries) {
      GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 0);
      if (!sample && Queued() == 0 &&
          gst_test_clock_peek_next_pending_id(GST_TEST_CLOCK(clock_), nullptr)) {
        gst_test_clock_crank(GST_TEST_CLOCK(clock_));
        continue;
      }
      if (!sample)
        sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 10 * GST_MSECOND);
      if (sample) {
        const GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
        gst_sample_unref(sample);
        const GstClockTime now = Now();
        return now > pts ? now - pts : 0;
      }
    }
    ADD_FAILURE() << "no picture came";
    return GST_CLOCK_TIME_NONE;
  }

  // The consumer takes nothing: the camera goes on until the queue is full
  // and holds it up, then |duration| passes.
  void Stall(GstClockTime duration) {
    for (int tries = 0; Queued() < 2 && tries < 10000; ++tries) {
      if (gst_test_clock_peek_next_pending_id(GST_TEST_CLOCK(clock_), nullptr))
        gst_test_clock_crank(GST_TEST_CLOCK(clock_));
      else
        g_usleep(1000);
    }
    ASSERT_EQ(2u, Queued());
    gst_test_clock_advance_time(GST_TEST_CLOCK(clock_), duration);
  }

  LateFrameGate* gate() const { return gate_; }

 private:
  guint Queued() {
    guint queued = 0;
    g_object_get(queue_, "current-level-buffers", &queued, nullptr);
    return queued;
  }

  GstElement* pipeline_;
  GstClock* clock_;
  GstElement* sink_;
  GstElement* queue_;
  LateFrameGate* gate_ = nullptr;
};

// Of |pictures| taken after a stall: how many came later than the bound.
int LateAfterStall(StalledConsumer* consumer, int pictures) {
  int late = 0;
  for (int k = 0; k < pictures; ++k)
    late += consumer->NextLag() > kMaxLag + kPicture;
  return late;
}

TEST(LateFrameGateTest, PicturesAreFreshAgainAfterTheConsumerStalls) {
  ASSERT_TRUE(kQuarkBlockIgnored);
  gst_init(nullptr, nullptr);
  StalledConsumer consumer(true);
  // Flowing: every picture is on time (within the picture on its way).
  for (int k = 0; k < 10; ++k)
    EXPECT_LE(consumer.NextLag(), 3 * kPicture) << "picture " << k;
  ASSERT_EQ(0u, consumer.gate()->dropped());

  // After 3 s without a taker, only the pictures on their way before the
  // stall come late (at most the one the consumer holds, the one the queue
  // pushes, the two queued and the one the camera pushes); the camera drops
  // what it took meanwhile, and what follows is on time again.
  consumer.Stall(kStall);
  EXPECT_LE(LateAfterStall(&consumer, 30), 5);
  for (int k = 0; k < 10; ++k)
    EXPECT_LE(consumer.NextLag(), kMaxLag + kPicture) << "picture " << k << " after";
  // The backlog: about the stall's worth of pictures, less the bound.
  EXPECT_GE(consumer.gate()->dropped(), (kStall - kMaxLag) / kPicture - 2);

  // A second stall is caught up as well.
  consumer.Stall(kStall);
  EXPECT_LE(LateAfterStall(&consumer, 30), 5);
}

TEST(LateFrameGateTest, WithoutAGateTheBacklogComesLate) {
  // What the gate is for: a consumer no faster than the camera gets every
  // picture the camera missed, each as late as the stall.
  ASSERT_TRUE(kQuarkBlockIgnored);
  gst_init(nullptr, nullptr);
  StalledConsumer consumer(false);
  for (int k = 0; k < 10; ++k)
    consumer.NextLag();
  consumer.Stall(kStall);
  EXPECT_EQ(30, LateAfterStall(&consumer, 30));
}

}  // namespace
}  // namespace cricket
