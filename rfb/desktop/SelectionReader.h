#ifndef RFB_DESKTOP_SELECTIONREADER_H
#define RFB_DESKTOP_SELECTIONREADER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rfb/common/StringStorage.h"

// Collects one text that another X client hands over through a selection: the property it
// writes at once, or its chunks one by one (INCR). It does no X I/O of its own: the clipboard
// tells it each property's type, format and size before reading it, and what the property
// held. Texts come as UTF8_STRING or as STRING (Latin-1); anything else fails. A text larger
// than the limit is dropped, and nothing is ever allocated for more than the limit: a size
// that the owner announces is never trusted.
class SelectionReader
{
public:
  static const size_t MAX_TEXT_BYTES = 4 * 1024 * 1024;

  struct Atoms
  {
    uint32_t utf8String;
    uint32_t string;
    uint32_t incr;
  };

  // What the clipboard does with the property it described.
  enum Action
  {
    // Read the value (in pieces, each passed to onData), then delete the property; a
    // transfer at once is then complete (call finish).
    READ,
    // An incremental transfer starts: delete the property; each new value of the property
    // is a chunk, described again.
    START_INCREMENTAL,
    // Delete the property without reading it: a chunk of a dropped text.
    SKIP,
    // The transfer is over; delete the property. takeText says whether a text came.
    DONE
  };

  SelectionReader(const Atoms &atoms, size_t limit = MAX_TEXT_BYTES);

  // Starts a new transfer.
  void reset();
  // The property after SelectionNotify, or a chunk's new value in an incremental transfer.
  Action onProperty(uint32_t type, uint8_t format, uint64_t bytes);
  // The size that the INCR property announced (a lower bound of the text's bytes): a
  // transfer that ends before it was cut short by its owner and brings no text.
  void onIncrementalSize(uint64_t lowerBound) { m_announced = lowerBound; }
  // Part of the value of a property answered READ.
  void onData(const uint8_t *data, size_t length);
  // The value of the property described last could not be read to its announced size (it
  // changed or went away meanwhile): what came of it is no text.
  void cutShort();
  // The value of a transfer at once is read whole.
  void finish();

  bool isIncremental() const { return m_state == INCREMENTAL || m_state == DRAINING; }
  bool isDone() const { return m_state == COMPLETE || m_state == FAILED; }
  // The text when the transfer completed with one (false for dropped or failed transfers).
  bool takeText(StringStorage *text);
  size_t bufferedBytes() const { return m_bytes.size(); }
  // The largest buffer capacity this reader ever held.
  size_t peakCapacity() const { return m_peakCapacity; }

private:
  enum State
  {
    IDLE,
    INCREMENTAL,
    DRAINING,
    COMPLETE,
    FAILED
  };

  bool acceptsType(uint32_t type, uint8_t format) const;
  void drop();

  Atoms m_atoms;
  size_t m_limit;
  State m_state;
  uint32_t m_type;
  bool m_overflow;
  uint64_t m_announced = 0;
  // A vector: its reserve allocates exactly what is asked (a string's may double it).
  std::vector<char> m_bytes;
  size_t m_peakCapacity;
};

#endif
