/*
 * Presents a list of in-memory cameras to GStreamer as a device provider, so that a test can plug
 * one in or pull it out while a pipeline runs. Plug and Unplug edit the list under one mutex and,
 * while the provider is started, announce the change through it. An element created from such a
 * device is a videotestsrc with a buffer probe, which looks the camera's path up in the same list
 * and fails the stream once it is gone. Register has to run before GStreamer can find the
 * provider.
 */
#include "tests/kit/media/fakecameras.h"

#include <gst/gst.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace media_probes {
namespace {

const char kProviderName[] = "velmarfakecameras";

// The plugged cameras and whether the provider runs (a monitor started it).
std::mutex g_mutex;
// May hold a path twice: Plug appends without looking, while Unplug erases each entry with that
// path.
std::vector<FakeCameras::Camera> g_plugged;  // g_mutex
// Borrowed, with no reference taken. Null means there is no started provider to announce a change
// to.
GstDeviceProvider* g_running = nullptr;      // g_mutex
std::map<std::string, int> g_failures;       // g_mutex

bool IsPlugged(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::any_of(g_plugged.begin(), g_plugged.end(),
                     [&](const FakeCameras::Camera& c) { return c.path == path; });
}

void CountFailure(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_failures[path];
}

// Any colour other than red and green, a misspelt one included, gives pattern 6.
int Pattern(const std::string& colour) {
  return colour == "red" ? 4 : colour == "green" ? 5 : 6 /* blue */;
}

}  // namespace
}  // namespace media_probes

// The camera as a device: its V4L2 path and colour.
struct FakeCamera {
  // Must stay the first field: GObject and the casts between GstDevice and FakeCamera rely on both
  // starting at the same address.
  GstDevice parent;
  gchar* path;
  gchar* colour;
};
struct FakeCameraClass {
  GstDeviceClass parent_class;
};

// The provider: one instance per process (the factory keeps it).
struct FakeCameraProvider {
  GstDeviceProvider parent;
};
struct FakeCameraProviderClass {
  GstDeviceProviderClass parent_class;
};

extern "C" {
// Defines fake_camera_get_type() and fake_camera_parent_class, and binds by name to
// fake_camera_class_init and fake_camera_init below, so a rename has to cover them all.
G_DEFINE_TYPE(FakeCamera, fake_camera, GST_TYPE_DEVICE)
G_DEFINE_TYPE(FakeCameraProvider, fake_camera_provider, GST_TYPE_DEVICE_PROVIDER)
}

namespace {

// Fails the element's streaming once its camera is pulled out, as v4l2src
// does when the device goes: an error on the bus, then the source's task
// ends with a flow error (and its end of stream).
GstPadProbeReturn PulledOut(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  const gchar* path = static_cast<const gchar*>(data);
  // Looked up for each buffer, on the streaming thread. A path pulled out and plugged in again
  // between two buffers goes unnoticed here.
  if (media_probes::IsPlugged(path))
    return GST_PAD_PROBE_OK;
  GstElement* element = gst_pad_get_parent_element(pad);
  if (element) {
    GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ,
                                        "Could not read from resource.");
    gchar* debug = g_strdup_printf("poll error 1: No such device (19) on %s", path);
    gst_element_post_message(element,
                             gst_message_new_error(GST_OBJECT(element), error, debug));
    // The message holds its own copies of the error and the debug text.
    g_error_free(error);
    g_free(debug);
    gst_object_unref(element);
  }
  // Counted once the error is posted.
  media_probes::CountFailure(path);
  // HANDLED, unlike DROP, leaves the buffer for the probe to release. The flow return set below is
  // what the source gets from its push; without it the push would report GST_FLOW_OK and the
  // source would carry on.
  gst_buffer_unref(GST_PAD_PROBE_INFO_BUFFER(info));
  GST_PAD_PROBE_INFO_DATA(info) = nullptr;
  GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_ERROR;
  return GST_PAD_PROBE_HANDLED;
}

GstElement* CreateCameraElement(GstDevice* device, const gchar* name) {
  FakeCamera* camera = reinterpret_cast<FakeCamera*>(device);
  GstElement* source = gst_element_factory_make("videotestsrc", name);
  if (!source)
    return nullptr;
  g_object_set(source, "is-live", TRUE, "pattern", media_probes::Pattern(camera->colour),
               nullptr);
  GstPad* pad = gst_element_get_static_pad(source, "src");
  // The probe owns a copy of the path, freed along with it, because the element can outlive the
  // device.
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &PulledOut, g_strdup(camera->path),
                    g_free);
  gst_object_unref(pad);
  return source;
}

void FinalizeCamera(GObject* object) {
  FakeCamera* camera = reinterpret_cast<FakeCamera*>(object);
  g_free(camera->path);
  g_free(camera->colour);
  // Chained up last, since the parent's finalize ends the object's life.
  G_OBJECT_CLASS(fake_camera_parent_class)->finalize(object);
}

// Returns a floating reference: gst_device_provider_device_add takes it over, while Probe has to
// sink it for its list. Takes no lock, as its callers already hold g_mutex.
GstDevice* NewDevice(const media_probes::FakeCameras::Camera& c) {
  GstCaps* caps = gst_caps_new_empty_simple("video/x-raw");
  GstStructure* props = gst_structure_new("v4l2deviceprovider", "device.api", G_TYPE_STRING,
                                          "v4l2", "device.path", G_TYPE_STRING,
                                          c.path.c_str(), nullptr);
  GstDevice* device = GST_DEVICE(g_object_new(fake_camera_get_type(), "display-name",
                                              c.display_name.c_str(), "device-class",
                                              "Video/Source", "caps", caps, "properties",
                                              props, nullptr));
  gst_caps_unref(caps);
  gst_structure_free(props);
  FakeCamera* camera = reinterpret_cast<FakeCamera*>(device);
  camera->path = g_strdup(c.path.c_str());
  camera->colour = g_strdup(c.colour.c_str());
  return device;
}

GList* Probe(GstDeviceProvider*) {
  std::lock_guard<std::mutex> lock(media_probes::g_mutex);
  GList* devices = nullptr;
  for (const auto& c : media_probes::g_plugged)
    devices = g_list_append(devices, gst_object_ref_sink(NewDevice(c)));
  return devices;
}

gboolean Start(GstDeviceProvider* provider) {
  // Held over both steps, so a camera plugged in meanwhile is announced once: either by this loop
  // or by Plug, which then sees g_running set.
  std::lock_guard<std::mutex> lock(media_probes::g_mutex);
  media_probes::g_running = provider;
  for (const auto& c : media_probes::g_plugged)
    gst_device_provider_device_add(provider, NewDevice(c));
  return TRUE;
}

void Stop(GstDeviceProvider*) {
  std::lock_guard<std::mutex> lock(media_probes::g_mutex);
  media_probes::g_running = nullptr;
}

gboolean InitPlugin(GstPlugin* plugin) {
  return gst_device_provider_register(plugin, media_probes::kProviderName, GST_RANK_PRIMARY,
                                      fake_camera_provider_get_type());
}

}  // namespace

static void fake_camera_class_init(FakeCameraClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = &CreateCameraElement;
  G_OBJECT_CLASS(klass)->finalize = &FinalizeCamera;
}

static void fake_camera_init(FakeCamera*) {}

static void fake_camera_provider_class_init(FakeCameraProviderClass* klass) {
  GstDeviceProviderClass* provider = GST_DEVICE_PROVIDER_CLASS(klass);
  provider->probe = &Probe;
  provider->start = &Start;
  provider->stop = &Stop;
  gst_device_provider_class_set_static_metadata(provider, "Fake cameras", "Video/Source",
                                                "Cameras that a test plugs in", "velmar");
}

static void fake_camera_provider_init(FakeCameraProvider*) {}

namespace media_probes {

bool FakeCameras::Register() {
  // Runs once per process; later calls return the first result, even a failure.
  static const bool registered = [] {
    if (!gst_is_initialized())
      gst_init(nullptr, nullptr);
    return gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, kProviderName,
                                      "Cameras that a test plugs in", &InitPlugin, "1.0",
                                      "LGPL", "velmar", "velmar", "velmar") == TRUE;
  }();
  return registered;
}

void FakeCameras::Plug(const Camera& camera) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_plugged.push_back(camera);
  // A camera plugged in again starts from zero: after one failure Failures gives 1, and after the
  // next Plug 0.
  g_failures.erase(camera.path);
  if (g_running)
    gst_device_provider_device_add(g_running, NewDevice(camera));
}

void FakeCameras::Unplug(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_plugged.erase(std::remove_if(g_plugged.begin(), g_plugged.end(),
                                 [&](const Camera& c) { return c.path == path; }),
                  g_plugged.end());
  if (!g_running)
    return;
  // The list holds its own references, so removing a device from the provider does not free it
  // during the walk.
  GList* devices = gst_device_provider_get_devices(g_running);
  for (GList* item = devices; item; item = item->next) {
    if (path == reinterpret_cast<FakeCamera*>(item->data)->path)
      gst_device_provider_device_remove(g_running, GST_DEVICE(item->data));
  }
  g_list_free_full(devices, gst_object_unref);
}

int FakeCameras::Failures(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_failures.find(path);
  return it == g_failures.end() ? 0 : it->second;
}

void FakeCameras::UnplugAll() {
  // Paths are copied first because Unplug locks g_mutex itself, which is not recursive, and erases
  // from g_plugged. A path listed twice is harmless: the second Unplug finds nothing.
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const Camera& c : g_plugged)
      paths.push_back(c.path);
  }
  for (const std::string& path : paths)
    Unplug(path);
}

}  // namespace media_probes
