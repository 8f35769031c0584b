/*
 * Puts a buffer probe on a pad that compares each buffer's running time with the clock of the
 * pad's element and drops what is too far behind. The probe owns the gate: its destroy notify
 * deletes it, so the pointer Attach returns must not be used once the pad or probe is gone. A
 * buffer that cannot be timed passes.
 */
#include "kit/media/lateframegate.h"

#include <gst/gst.h>

#include "kit/base/logging.h"

namespace cricket {

class LateFrameGate::Glue {
 public:
  static GstPadProbeReturn Probe(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    LateFrameGate* gate = static_cast<LateFrameGate*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !Late(pad, buffer, gate->max_lag_ns_)) {
      // The first buffer that passes ends the run, so a burst of drops makes one log line.
      if (gate->run_ > 0) {
        gchar* name = gst_object_get_path_string(GST_OBJECT(pad));
        LOG(LS_INFO) << "LateFrameGate: " << name << " dropped " << gate->run_
                     << " late buffers to catch up";
        g_free(name);
        gate->run_ = 0;
      }
      return GST_PAD_PROBE_OK;
    }
    ++gate->run_;
    gate->dropped_.fetch_add(1);
    return GST_PAD_PROBE_DROP;
  }

  static void Free(gpointer data) { delete static_cast<LateFrameGate*>(data); }

 private:
  static bool Late(GstPad* pad, GstBuffer* buffer, uint64_t max_lag_ns) {
    if (!GST_BUFFER_PTS_IS_VALID(buffer))
      return false;
    GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (!event)
      return false;
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    const guint64 running = segment->format == GST_FORMAT_TIME
                                ? gst_segment_to_running_time(segment, GST_FORMAT_TIME,
                                                              GST_BUFFER_PTS(buffer))
                                : GST_CLOCK_TIME_NONE;
    gst_event_unref(event);
    GstElement* element = gst_pad_get_parent_element(pad);
    if (!element || !GST_CLOCK_TIME_IS_VALID(running)) {
      if (element)
        gst_object_unref(element);
      return false;
    }
    GstClock* clock = gst_element_get_clock(element);
    const GstClockTime base = gst_element_get_base_time(element);
    gst_object_unref(element);
    if (!clock)
      return false;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    // Testing now > base first keeps the unsigned subtraction from wrapping. With a bound of 200
    // ms, a buffer of running time 1000 ms is dropped once the clock is more than 1200 ms past the
    // base.
    return GST_CLOCK_TIME_IS_VALID(base) && now > base && now - base > running + max_lag_ns;
  }
};

LateFrameGate* LateFrameGate::Attach(GstPad* pad, uint64_t max_lag_ns) {
  LateFrameGate* gate = new LateFrameGate(max_lag_ns);
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &Glue::Probe, gate, &Glue::Free);
  return gate;
}

}  // namespace cricket
