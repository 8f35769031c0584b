/*
 * Sets the limit of a tile's palette and reorders its colours by use.
 */
#include "rfb/server/TilePalette.h"

#include <algorithm>

void TilePalette::setMaxColours(int maxColours)
{
  reset();
  m_maxColours = std::max(0, std::min(maxColours, MAX_COLOURS));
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
  // reset clears the count, so it is saved first; adding the colours in sorted order then rebuilds
  // the index table.
  int n = m_count;
  reset();
  for (int i = 0; i < n; i++) {
    add(colours[i], counts[i]);
  }
}
