// A deliberate data race on a GStreamer streaming thread, for
// ThreadSanitizer to find under the options and suppressions of the media
// tests: a pad probe of the test source counts buffers in a plain field that
// the main thread also writes while the pipeline runs, with nothing ordering
// the two. The main thread waits for the probe through a relaxed atomic,
// which orders nothing. GStreamer is not instrumented; the media tests ask
// ThreadSanitizer to overlook what the C library does for it. If that ever
// hid the race of a callback of ours on a streaming thread, this program's
// report would go too.
#include <gst/gst.h>

#include <atomic>
#include <thread>

namespace {

struct Count {
  int buffers = 0;
  std::atomic<int> probes{0};
};

GstPadProbeReturn CountOnStreamingThread(GstPad*, GstPadProbeInfo*, gpointer data) {
  Count* count = static_cast<Count*>(data);
  count->buffers++;
  count->probes.fetch_add(1, std::memory_order_relaxed);
  return GST_PAD_PROBE_OK;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  GstElement* pipeline =
      gst_parse_launch("videotestsrc is-live=true name=source ! fakesink sync=false", nullptr);
  if (!pipeline)
    return 2;
  Count* count = new Count;
  GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
  GstPad* pad = gst_element_get_static_pad(source, "src");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &CountOnStreamingThread, count, nullptr);
  gst_object_unref(pad);
  gst_object_unref(source);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);

  count->buffers++;  // races with CountOnStreamingThread
  const int seen = count->probes.load(std::memory_order_relaxed);
  while (count->probes.load(std::memory_order_relaxed) < seen + 2)
    std::this_thread::yield();

  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  delete count;
  return 0;
}
