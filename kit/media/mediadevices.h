// The capture and playback devices, through GstDeviceMonitor. A device is
// named by its PulseAudio name (sinks, sources, monitors) or its V4L2 path:
// display names repeat ("Null Output"). When the system has no device of a
// kind, the built-in test device of that kind is listed instead; the test
// devices are accepted by name in any case.
#ifndef KIT_MEDIA_MEDIADEVICES_H_
#define KIT_MEDIA_MEDIADEVICES_H_

#include <string>
#include <vector>

typedef struct _GstElement GstElement;

namespace cricket {

// A sine tone (440 Hz unless the engine is told otherwise).
extern const char kTestToneDevice[];
// A live picture, black with the frame counter of TestPattern drawn on it.
extern const char kTestCameraDevice[];
// Keeps what it plays in the engine's AudioRecording.
extern const char kTestRecorderDevice[];

class MediaDevices {
 public:
  enum Kind { AUDIO_INPUT, AUDIO_OUTPUT, VIDEO_CAPTURE };

  struct Device {
    std::string name;          // the key: PulseAudio name or V4L2 path
    std::string display_name;  // for people; may repeat
  };

  // Any thread; asks the monitor each time.
  static std::vector<Device> List(Kind kind);
  // The capture element of the listed device that |name| keys, made by the
  // device's own provider (for a V4L2 camera a v4l2src on its path); null
  // when no such device is listed now. Never a test device.
  static GstElement* CreateElement(Kind kind, const std::string& name);
  static bool IsTestDevice(const std::string& name);
};

}  // namespace cricket

#endif  // KIT_MEDIA_MEDIADEVICES_H_
