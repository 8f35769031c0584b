#ifndef RFB_SERVER_TIGHTPALETTE_H
#define RFB_SERVER_TIGHTPALETTE_H

#include <cstdint>

// A small palette of up to 254 colours, kept sorted by count (largest first), with a hash
// table for lookups. Used by the Tight, Hextile and ZRLE encoders.
class TightPalette
{
public:
  explicit TightPalette(int maxColours = 254);

  void reset();
  // Clamped to 0..254; resets the palette.
  void setMaxColours(int maxColours);
  // Adds count to the colour; the new number of colours, or 0 when the colour would be one too
  // many (the palette is then unusable until reset).
  int insert(uint32_t colour, int count);
  // The colour's position, or 255 when absent.
  uint8_t getIndex(uint32_t colour) const;
  int getNumColours() const { return m_numColours; }
  uint32_t getEntry(int i) const { return m_entries[i].colour; }
  int getCount(int i) const { return m_entries[i].count; }

private:
  // Puts the colour with its count at or above position from, keeping the order; its place.
  int place(int from, uint32_t colour, int count);
  static int hashOf(uint32_t c) { return static_cast<int>((c ^ (c >> 13)) & 0xFF); }

  struct Entry
  {
    uint32_t colour;
    int32_t count;
  };
  struct Node
  {
    Node *next;
    int index;
    uint32_t colour;
  };

  int m_maxColours;
  int m_numColours;
  Entry m_entries[256];
  Node *m_hash[256];
  Node m_pool[256];
};

#endif
