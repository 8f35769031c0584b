// GStreamer first: Qt's keyword macros would break its headers.
#include <gst/gst.h>

#include "MediaWarmUp.h"

MediaWarmUp::MediaWarmUp()
    : m_thread([this] {
          // A failure shows again, and is handled, where GStreamer is used.
          gst_init_check(nullptr, nullptr, nullptr);
          m_finished.store(true, std::memory_order_release);
      })
{
}

MediaWarmUp::~MediaWarmUp()
{
    m_thread.join();
}
