#include "rfb/viewer/BoundedReader.h"

#include "rfb/common/AnsiStringStorage.h"
#include "rfb/common/Exception.h"

#include <algorithm>
#include <cstring>
#include <string>

void BoundedReader::skipBytes(DataInputStream *input, uint64_t count)
{
  char buffer[4096];
  while (count > 0) {
    size_t part = static_cast<size_t>(std::min<uint64_t>(count, sizeof(buffer)));
    input->readFully(buffer, part);
    count -= part;
  }
}

void BoundedReader::readText(DataInputStream *input, uint32_t length, uint32_t limit,
                             StringStorage *out)
{
  uint32_t kept = std::min(length, limit);
  std::string bytes(kept, '\0');
  if (kept > 0) {
    input->readFully(&bytes[0], kept);
  }
  skipBytes(input, length - kept);
  if (kept < length) {
    // Cut on a character boundary: drop a trailing partial UTF-8 sequence.
    size_t end = bytes.size();
    size_t start = end;
    while (start > 0 && (static_cast<uint8_t>(bytes[start - 1]) & 0xC0) == 0x80 &&
           end - start < 3) {
      start--;
    }
    if (start > 0 && (static_cast<uint8_t>(bytes[start - 1]) & 0x80) != 0) {
      bytes.resize(start - 1);
    }
  }
  bytes.resize(strlen(bytes.c_str()));
  try {
    AnsiStringStorage ansi(bytes.c_str());
    ansi.toStringStorage(out);
  } catch (const Exception &) {
    // Text that is not UTF-8 is shown as nothing rather than ending the connection.
    out->setString(L"");
  }
}
