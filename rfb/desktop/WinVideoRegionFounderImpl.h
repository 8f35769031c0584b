#ifndef RFB_DESKTOP_WIN_VIDEO_REGION_FOUNDER_IMPL_H
#define RFB_DESKTOP_WIN_VIDEO_REGION_FOUNDER_IMPL_H

#include "rfb/common/Region.h"

#include "ScreenDriver.h"

// Answers the video region of the polling and mirror drivers: nothing finds video areas, so
// it is always empty.
class WinVideoRegionFounderImpl : public ScreenDriver
{
public:
  WinVideoRegionFounderImpl();
  virtual ~WinVideoRegionFounderImpl();

  void videoRegion(Region *out) override;

private:
  Region m_videoRegion;
};

#endif
