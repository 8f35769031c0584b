/*
 * Runs the state machine behind one selection transfer. A transfer at once stays IDLE through
 * onProperty and onData until finish settles it; an incremental one moves to INCREMENTAL and ends
 * at a zero-length chunk. Once a chunk is refused the state becomes DRAINING, in which later
 * chunks are skipped but still acknowledged until the end. takeText then decodes the bytes
 * according to the type that onProperty recorded.
 */
#include "rfb/desktop/SelectionReader.h"

#include <algorithm>

#include "rfb/common/Utf8Codec.h"

const size_t SelectionReader::MAX_TEXT_BYTES;

SelectionReader::SelectionReader(const Atoms &atoms, size_t limit)
  : m_atoms(atoms), m_limit(limit), m_state(IDLE), m_type(0), m_overflow(false),
    m_peakCapacity(0)
{
}

void SelectionReader::reset()
{
  m_state = IDLE;
  m_type = 0;
  m_overflow = false;
  m_announced = 0;
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<char>().swap(m_bytes);
}

bool SelectionReader::acceptsType(uint32_t type, uint8_t format) const
{
  return format == 8 && type != 0 && (type == m_atoms.utf8String || type == m_atoms.string);
}

void SelectionReader::drop()
{
  m_overflow = true;
  std::vector<char>().swap(m_bytes);
}

SelectionReader::Action SelectionReader::onProperty(uint32_t type, uint8_t format,
                                                    uint64_t bytes)
{
  switch (m_state) {
  case IDLE:
    if (type != 0 && type == m_atoms.incr) {
      m_state = INCREMENTAL;
      return START_INCREMENTAL;
    }
    if (!acceptsType(type, format)) {
      m_state = FAILED;
      return DONE;
    }
    if (bytes > m_limit) {
      drop();
      m_state = FAILED;
      return DONE;
    }
    m_type = type;
    return READ;
  case INCREMENTAL:
  case DRAINING:
    // A transfer that ends before its first accepted chunk still has type 0 and fails.
    if (bytes == 0) {
      // The zero-length chunk ends the transfer; short of the announced size, the owner
      // broke it off (an owner that loses the selection midway may end it so).
      m_state = (m_state == DRAINING || m_type == 0 || m_bytes.size() < m_announced)
                  ? FAILED
                  : COMPLETE;
      return DONE;
    }
    if (m_state == DRAINING) {
      return SKIP;
    }
    // The first accepted chunk fixes the type; a later chunk of the other type would mix two
    // encodings in one buffer.
    if (!acceptsType(type, format) || (m_type != 0 && type != m_type)) {
      drop();
      m_state = DRAINING;
      return SKIP;
    }
    if (m_bytes.size() + bytes > m_limit) {
      drop();
      m_state = DRAINING;
      return SKIP;
    }
    m_type = type;
    return READ;
  case COMPLETE:
  case FAILED:
    return DONE;
  }
  return DONE;
}

void SelectionReader::onData(const uint8_t *data, size_t length)
{
  if (m_overflow || m_state == COMPLETE || m_state == FAILED || m_state == DRAINING) {
    return;
  }
  // Written as a subtraction so that it cannot wrap: the buffered size never exceeds the limit.
  if (length > m_limit - m_bytes.size()) {
    // More than the property announced: never grown past the limit.
    drop();
    m_state = isIncremental() ? DRAINING : FAILED;
    return;
  }
  if (m_bytes.capacity() < m_bytes.size() + length) {
    // Doubles the capacity to keep appends cheap, capped at the limit: 60 bytes held in a capacity
    // of 64 plus 10 new ones reserve 128.
    m_bytes.reserve(std::min(m_limit, std::max(m_bytes.size() + length, m_bytes.capacity() * 2)));
  }
  m_bytes.insert(m_bytes.end(), reinterpret_cast<const char *>(data),
                 reinterpret_cast<const char *>(data) + length);
  m_peakCapacity = std::max(m_peakCapacity, m_bytes.capacity());
}

void SelectionReader::cutShort()
{
  if (m_state == COMPLETE || m_state == FAILED) {
    return;
  }
  const bool incremental = isIncremental();
  drop();
  m_state = incremental ? DRAINING : FAILED;
}

void SelectionReader::finish()
{
  // Does nothing for an incremental transfer, which onProperty completes.
  if (m_state == IDLE) {
    m_state = (m_overflow || m_type == 0) ? FAILED : COMPLETE;
  }
}

bool SelectionReader::takeText(StringStorage *text)
{
  if (m_state != COMPLETE || m_overflow) {
    return false;
  }
  std::wstring wide;
  if (m_type == m_atoms.utf8String) {
    wide = Utf8Codec::toWide(m_bytes.data(), m_bytes.size());
  } else {
    wide.reserve(m_bytes.size());
    for (unsigned char c : m_bytes) {
      // Latin-1 codes equal the Unicode code points; the unsigned loop variable keeps bytes from
      // 0x80 up from turning negative.
      wide.push_back(static_cast<wchar_t>(c));
    }
  }
  // A zero byte would end the text early; it carries nothing in a text selection.
  wide.erase(std::remove(wide.begin(), wide.end(), L'\0'), wide.end());
  text->setString(wide.c_str());
  std::vector<char>().swap(m_bytes);
  return true;
}
