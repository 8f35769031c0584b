#ifndef RFB_COMMON_CUTTEXTDEFS_H
#define RFB_COMMON_CUTTEXTDEFS_H

#include <cstdint>

// Clipboard texts that viewer and server send each other (ClientCutText, ServerCutText).
class CutTextDefs
{
public:
  // The longest text either side takes from its peer, checked before anything is allocated.
  static constexpr uint32_t MAX_LENGTH = 4 << 20;
};

#endif
