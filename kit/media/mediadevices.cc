/*
 * Enumerates devices by running a GstDeviceMonitor for the length of one call and reduces each
 * device to a string key. Listing and element creation go through the same enumeration, so a key
 * from List finds its device again in CreateElement while the device is still there. Nothing is
 * cached between calls.
 */
#include "kit/media/mediadevices.h"

#include <gst/gst.h>

namespace cricket {

const char kTestToneDevice[] = "test-tone";
const char kTestCameraDevice[] = "test-pattern";
const char kTestRecorderDevice[] = "test-recorder";

namespace {

const char* ClassFilter(MediaDevices::Kind kind) {
  switch (kind) {
    case MediaDevices::AUDIO_INPUT: return "Audio/Source";
    case MediaDevices::AUDIO_OUTPUT: return "Audio/Sink";
    case MediaDevices::VIDEO_CAPTURE: return "Video/Source";
  }
  return "";
}

// The PulseAudio name or the V4L2 path of |device|; empty for others.
std::string DeviceKey(GstDevice* device) {
  std::string key;
  // Not every device class has this property, and g_object_get warns about one that does not
  // exist.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(device), "internal-name")) {
    gchar* name = nullptr;
    g_object_get(device, "internal-name", &name, nullptr);
    if (name)
      key = name;
    g_free(name);
  }
  if (key.empty()) {
    if (GstStructure* props = gst_device_get_properties(device)) {
      const gchar* api = gst_structure_get_string(props, "device.api");
      const gchar* path = gst_structure_get_string(props, "device.path");
      if (api && path && g_str_equal(api, "v4l2"))
        key = path;
      gst_structure_free(props);
    }
  }
  return key;
}

// Calls |f| with each device of |kind| that has a key, and that key, while
// the monitor runs.
template <class F>
void ForEachDevice(MediaDevices::Kind kind, F f) {
  if (!gst_is_initialized())
    gst_init(nullptr, nullptr);
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, ClassFilter(kind), nullptr);
  if (gst_device_monitor_start(monitor)) {
    GList* list = gst_device_monitor_get_devices(monitor);
    for (GList* item = list; item; item = item->next) {
      GstDevice* device = GST_DEVICE(item->data);
      const std::string key = DeviceKey(device);
      if (!key.empty())
        f(device, key);
    }
    // Drops the list's reference to each device, so |f| must take its own if it keeps one.
    g_list_free_full(list, gst_object_unref);
    gst_device_monitor_stop(monitor);
  }
  gst_object_unref(monitor);
}

}  // namespace

std::vector<MediaDevices::Device> MediaDevices::List(Kind kind) {
  std::vector<Device> devices;
  ForEachDevice(kind, [&](GstDevice* device, const std::string& key) {
    Device d;
    d.name = key;
    gchar* display = gst_device_get_display_name(device);
    d.display_name = display ? display : key;
    g_free(display);
    devices.push_back(d);
  });
  // This also covers a monitor that did not start, since ForEachDevice then calls nothing. The
  // result therefore has at least one entry.
  if (devices.empty()) {
    const char* test = kind == AUDIO_INPUT    ? kTestToneDevice
                       : kind == AUDIO_OUTPUT ? kTestRecorderDevice
                                              : kTestCameraDevice;
    devices.push_back(Device{test, test});
  }
  return devices;
}

GstElement* MediaDevices::CreateElement(Kind kind, const std::string& name) {
  GstElement* element = nullptr;
  ForEachDevice(kind, [&](GstDevice* device, const std::string& key) {
    // The enumeration has no early exit, so the first match is kept here; a second one would
    // overwrite the pointer and leak the element.
    if (!element && key == name)
      element = gst_device_create_element(device, nullptr);
  });
  return element;
}

bool MediaDevices::IsTestDevice(const std::string& name) {
  return name == kTestToneDevice || name == kTestCameraDevice || name == kTestRecorderDevice;
}

}  // namespace cricket
