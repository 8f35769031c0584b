#ifndef RFB_SERVER_TILEPALETTE_H
#define RFB_SERVER_TILEPALETTE_H

#include <cstdint>

// The colours of one tile in order of first appearance, each with a count, and an
// open-addressing index over them: a lookup or an insertion costs a hash and a short probe,
// and a reset clears only the slots in use. Used by the ZRLE and Hextile encoders per tile.
class TilePalette
{
public:
  static constexpr int MAX_COLOURS = 127;

  // Clamped to 0 .. MAX_COLOURS; resets the palette.
  void setMaxColours(int maxColours);
  // Inline, as they run per tile and per run of pixels.
  void reset()
  {
    for (int i = 0; i < m_count; i++) {
      for (int slot = slotOf(m_colours[i]); m_table[slot] != 0; slot = (slot + 1) & 0xFF) {
        m_table[slot] = 0;
      }
    }
    m_count = 0;
  }
  // Adds count to the colour; its index, or -1 when the colour would be one too many.
  int add(uint32_t colour, int count)
  {
    int slot = slotOf(colour);
    for (; m_table[slot] != 0; slot = (slot + 1) & 0xFF) {
      int i = m_table[slot] - 1;
      if (m_colours[i] == colour) {
        m_counts[i] += count;
        return i;
      }
    }
    if (m_count == m_maxColours) {
      return -1;
    }
    m_colours[m_count] = colour;
    m_counts[m_count] = count;
    m_table[slot] = static_cast<uint8_t>(++m_count);
    return m_count - 1;
  }
  // Puts the most used colours first, equal counts in their present order.
  void sortByCount();
  // The colour's index, or -1 when it is absent.
  int indexOf(uint32_t colour) const
  {
    for (int slot = slotOf(colour); m_table[slot] != 0; slot = (slot + 1) & 0xFF) {
      if (m_colours[m_table[slot] - 1] == colour) {
        return m_table[slot] - 1;
      }
    }
    return -1;
  }
  int size() const { return m_count; }
  uint32_t colour(int i) const { return m_colours[i]; }
  int count(int i) const { return m_counts[i]; }

private:
  static int slotOf(uint32_t colour) { return static_cast<int>((colour * 2654435761u) >> 24); }

  uint32_t m_colours[MAX_COLOURS];
  int m_counts[MAX_COLOURS];
  int m_count = 0;
  int m_maxColours = MAX_COLOURS;
  // Index + 1 of the colour in each slot, 0 for a free slot.
  uint8_t m_table[256] = {};
};

#endif
