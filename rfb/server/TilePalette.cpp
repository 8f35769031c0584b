#include "rfb/server/TilePalette.h"

#include <algorithm>

void TilePalette::setMaxColours(int maxColours)
{
  reset();
  m_maxColours = std::max(0, std::min(maxColours, MAX_COLOURS));
}

void TilePalette::reset()
{
  for (int i = 0; i < m_count; i++) {
    int slot = slotOf(m_colours[i]);
    while (m_table[slot] != 0) {
      m_table[slot] = 0;
      slot = (slot + 1) & 0xFF;
    }
  }
  m_count = 0;
}

int TilePalette::indexOf(uint32_t colour) const
{
  for (int slot = slotOf(colour); m_table[slot] != 0; slot = (slot + 1) & 0xFF) {
    if (m_colours[m_table[slot] - 1] == colour) {
      return m_table[slot] - 1;
    }
  }
  return -1;
}

int TilePalette::add(uint32_t colour, int count)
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

void TilePalette::sortByCount()
{
  int order[MAX_COLOURS];
  for (int i = 0; i < m_count; i++) {
    order[i] = i;
  }
  std::stable_sort(order, order + m_count,
                   [this](int a, int b) { return m_counts[a] > m_counts[b]; });
  uint32_t colours[MAX_COLOURS];
  int counts[MAX_COLOURS];
  for (int i = 0; i < m_count; i++) {
    colours[i] = m_colours[order[i]];
    counts[i] = m_counts[order[i]];
  }
  int n = m_count;
  reset();
  for (int i = 0; i < n; i++) {
    add(colours[i], counts[i]);
  }
}
