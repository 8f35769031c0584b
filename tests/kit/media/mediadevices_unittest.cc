// The device lists: PulseAudio's devices by their PulseAudio names, and the
// built-in test devices when the system has none of a kind. The engine lists
// the same names to the call layer.
#include "kit/media/mediadevices.h"

#include <gst/gst.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/base/thread.h"
#include "kit/media/mediaengine.h"
#include "tests/support/GLibQuarkBlock.h"
#include "tests/support/PrivatePulseAudio.h"

namespace cricket {
namespace {

const bool kQuarkBlockIgnored = testing_support::IgnoreGLibQuarkBlock();

std::vector<std::string> Names(MediaDevices::Kind kind) {
  std::vector<std::string> names;
  for (const MediaDevices::Device& d : MediaDevices::List(kind))
    names.push_back(d.name);
  return names;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool HasCamera() {
  struct stat st;
  return stat("/dev/video0", &st) == 0;
}

TEST(MediaDevicesTest, TestDevicesStandInWhenTheSystemHasNone) {
  ASSERT_TRUE(kQuarkBlockIgnored);
  gst_init(nullptr, nullptr);
  // A sound server that is not there (and none is started in its place).
  const char* old = getenv("PULSE_SERVER");
  const std::string saved = old ? old : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/velmar-no-pulse", 1);
  EXPECT_EQ(std::vector<std::string>{kTestToneDevice}, Names(MediaDevices::AUDIO_INPUT));
  EXPECT_EQ(std::vector<std::string>{kTestRecorderDevice}, Names(MediaDevices::AUDIO_OUTPUT));
  if (!HasCamera())
    EXPECT_EQ(std::vector<std::string>{kTestCameraDevice}, Names(MediaDevices::VIDEO_CAPTURE));
  if (old)
    setenv("PULSE_SERVER", saved.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
  for (const char* name : {kTestToneDevice, kTestRecorderDevice, kTestCameraDevice})
    EXPECT_TRUE(MediaDevices::IsTestDevice(name)) << name;
  EXPECT_FALSE(MediaDevices::IsTestDevice("Null Output"));
}

TEST(MediaDevicesTest, NullSinksAreListedByTheirPulseAudioNames) {
  ASSERT_TRUE(kQuarkBlockIgnored);
  testing_support::PrivatePulseAudio pulse({"velmar_left", "velmar_right"});
  ASSERT_TRUE(pulse.ready()) << pulse.log();
  gst_init(nullptr, nullptr);
  rtc::Thread worker;
  worker.SetName("media");
  ASSERT_TRUE(worker.Start());
  {
    MediaEngine engine(&worker, MediaEngine::Options());
    // The call layer asks on the worker, as it does.
    const std::vector<std::string> outputs = worker.Invoke<std::vector<std::string>>(
        [&] { return engine.GetAudioOutputDevices(); });
    const std::vector<std::string> inputs = worker.Invoke<std::vector<std::string>>(
        [&] { return engine.GetAudioInputDevices(); });
    for (const char* sink : {"velmar_left", "velmar_right"}) {
      EXPECT_TRUE(Contains(outputs, sink)) << sink;
      EXPECT_TRUE(Contains(inputs, std::string(sink) + ".monitor")) << sink;
    }
    EXPECT_FALSE(Contains(outputs, kTestRecorderDevice));
    EXPECT_FALSE(Contains(outputs, "Null Output"));  // the display name, never the key
    if (!HasCamera()) {
      EXPECT_EQ(std::vector<std::string>{kTestCameraDevice},
                worker.Invoke<std::vector<std::string>>(
                    [&] { return engine.GetVideoCaptureDevices(); }));
    }
  }
  worker.Stop();
}

}  // namespace
}  // namespace cricket
