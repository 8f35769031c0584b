// GStreamer first: Qt's keyword macros would break its headers.
#include <gst/gst.h>

#include "MediaWarmUp.h"

MediaWarmUp::MediaWarmUp()
    : m_thread([] {
          // A failure shows again, and is handled, where GStreamer is used.
          gst_init_check(nullptr, nullptr, nullptr);
      })
{
}

MediaWarmUp::~MediaWarmUp()
{
    m_thread.join();
}
