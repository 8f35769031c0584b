/*
 * Replaces the caller's region with m_videoRegion, which no method here changes.
 */
#include "WinVideoRegionFounderImpl.h"

WinVideoRegionFounderImpl::WinVideoRegionFounderImpl()
{
}

WinVideoRegionFounderImpl::~WinVideoRegionFounderImpl()
{
}

void WinVideoRegionFounderImpl::videoRegion(Region *out)
{
  out->set(&m_videoRegion);
}
