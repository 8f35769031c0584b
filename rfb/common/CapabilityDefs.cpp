/*
 * Builds the capability lists by pairing message and encoding codes with a vendor and a signature;
 * each call returns a new vector.
 */
#include "rfb/common/CapabilityDefs.h"

#include "rfb/common/ClientMsgDefs.h"
#include "rfb/common/EncodingDefs.h"

std::vector<RfbCapabilityInfo> CapabilityDefs::serverMessageCapabilities()
{
  return {};
}

std::vector<RfbCapabilityInfo> CapabilityDefs::clientMessageCapabilities()
{
  return {RfbCapabilityInfo(ClientMsgDefs::VIDEO_FREEZE, TIGHT_VENDOR, SIG_VIDEO_FREEZE)};
}

std::vector<RfbCapabilityInfo> CapabilityDefs::encodingCapabilities()
{
  // A signature alone announces nothing: SIG_RAW, SIG_RRE, SIG_ZRLE, SIG_X11_CURSOR and
  // SIG_LAST_RECT have no entry here. Compression and quality levels are each announced once,
  // under the code of level 0.
  return {
    RfbCapabilityInfo(EncodingDefs::COPYRECT, STANDARD_VENDOR, SIG_COPYRECT),
    RfbCapabilityInfo(EncodingDefs::HEXTILE, STANDARD_VENDOR, SIG_HEXTILE),
    RfbCapabilityInfo(EncodingDefs::TIGHT, TIGHT_VENDOR, SIG_TIGHT),
    RfbCapabilityInfo(EncodingDefs::COMPR_LEVEL_0, TIGHT_VENDOR, SIG_COMPRESSION_LEVEL),
    RfbCapabilityInfo(EncodingDefs::QUALITY_LEVEL_0, TIGHT_VENDOR, SIG_QUALITY_LEVEL),
    RfbCapabilityInfo(EncodingDefs::RICH_CURSOR, TIGHT_VENDOR, SIG_RICH_CURSOR),
    RfbCapabilityInfo(EncodingDefs::POINTER_POS, TIGHT_VENDOR, SIG_POINTER_POS),
    RfbCapabilityInfo(EncodingDefs::DESKTOP_SIZE, TIGHT_VENDOR, SIG_DESKTOP_SIZE),
  };
}
