/*
 * Names the vendors and signatures that identify capabilities and declares the functions that put
 * some of them into lists. Vendors have four characters and signatures eight, the widths of the
 * fields in a Tight capability record, so shorter names are filled up with underscores. Peers
 * recognise a capability by these exact characters, so a changed spelling is a different
 * capability to them.
 */
#ifndef RFB_COMMON_CAPABILITYDEFS_H
#define RFB_COMMON_CAPABILITYDEFS_H

#include "rfb/common/RfbCapabilityInfo.h"

#include <vector>

// The vocabulary of capability signatures, and the lists that the server announces.
class CapabilityDefs
{
public:
  // Vendors.
  static constexpr const char *STANDARD_VENDOR = "STDV";
  // The lists use this vendor for every entry except COPYRECT and HEXTILE, which are announced as
  // standard.
  static constexpr const char *TIGHT_VENDOR = "TGHT";

  // Names.
  static constexpr const char *SIG_NOAUTH = "NOAUTH__";
  static constexpr const char *SIG_VNCAUTH = "VNCAUTH_";
  static constexpr const char *SIG_EXTERNAL_AUTH = "XTRNAUTH";
  // Goes with the message code ClientMsgDefs::VIDEO_FREEZE.
  static constexpr const char *SIG_VIDEO_FREEZE = "VD_FREEZ";
  static constexpr const char *SIG_RAW = "RAW_____";
  static constexpr const char *SIG_COPYRECT = "COPYRECT";
  static constexpr const char *SIG_RRE = "RRE_____";
  static constexpr const char *SIG_HEXTILE = "HEXTILE_";
  static constexpr const char *SIG_ZRLE = "ZRLE____";
  static constexpr const char *SIG_TIGHT = "TIGHT___";
  static constexpr const char *SIG_COMPRESSION_LEVEL = "COMPRLVL";
  static constexpr const char *SIG_QUALITY_LEVEL = "JPEGQLVL";
  static constexpr const char *SIG_RICH_CURSOR = "RCHCURSR";
  static constexpr const char *SIG_X11_CURSOR = "X11CURSR";
  static constexpr const char *SIG_POINTER_POS = "POINTPOS";
  static constexpr const char *SIG_DESKTOP_SIZE = "NEWFBSIZ";
  static constexpr const char *SIG_LAST_RECT = "LASTRECT";

  // What the server announces in ServerInit after the Tight security type.
  static std::vector<RfbCapabilityInfo> serverMessageCapabilities();
  // Holds a single entry, the video freeze message.
  static std::vector<RfbCapabilityInfo> clientMessageCapabilities();
  static std::vector<RfbCapabilityInfo> encodingCapabilities();
};

#endif
