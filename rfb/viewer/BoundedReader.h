#ifndef RFB_VIEWER_BOUNDEDREADER_H
#define RFB_VIEWER_BOUNDEDREADER_H

#include "rfb/common/DataInputStream.h"
#include "rfb/common/StringStorage.h"

#include <cstdint>

// Reads what a peer sends with a length of its own choosing without allocating for more than
// a limit.
class BoundedReader
{
public:
  // Reads and drops count bytes in small pieces.
  static void skipBytes(DataInputStream *input, uint64_t count);
  // Reads a text of that length in the ANSI code page (UTF-8): at most `limit` bytes are kept,
  // cut on a character boundary, and the rest is drained. A text that is not UTF-8 gives the
  // empty text.
  static void readText(DataInputStream *input, uint32_t length, uint32_t limit,
                       StringStorage *out);
};

#endif
