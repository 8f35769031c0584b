// Cameras that a test plugs in and pulls out, for a machine that has none:
// a GStreamer device provider registered in the test process (a static
// plugin) that announces each plugged camera as the V4L2 provider announces
// a camera (class "Video/Source", properties device.api "v4l2" and
// device.path), so that GstDeviceMonitor lists it among the system's
// cameras. A camera's element is a live videotestsrc of one solid colour.
// A camera pulled out while its element runs fails as an unplugged V4L2
// camera does: its next picture ends the element's streaming with an error
// on the bus ("Could not read from resource") and an end of stream.
#ifndef TESTS_KIT_MEDIA_FAKECAMERAS_H_
#define TESTS_KIT_MEDIA_FAKECAMERAS_H_

#include <string>

namespace media_probes {

class FakeCameras {
 public:
  struct Camera {
    std::string path;          // the V4L2 path that keys it
    std::string display_name;
    std::string colour;        // "red", "green" or "blue": the whole picture
  };

  // Registers the provider once per process (gst_init first); true when
  // the monitor can find it.
  static bool Register();
  // Announces |camera|; monitors that run are told at once.
  static void Plug(const Camera& camera);
  // Withdraws the camera; its running elements fail at their next picture.
  static void Unplug(const std::string& path);
  static void UnplugAll();
  // How many pictures of the camera's elements failed since it was last
  // plugged in, each counted once its error is on the bus (the first ends
  // an element's streaming).
  static int Failures(const std::string& path);
};

}  // namespace media_probes

#endif  // TESTS_KIT_MEDIA_FAKECAMERAS_H_
