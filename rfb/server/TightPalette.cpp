/*
 * Counts colours while keeping them sorted by use. Entries hold the sorted order, while chained
 * hash nodes map a colour to its present position, so each move of an entry must update its node.
 */
#include "rfb/server/TightPalette.h"

#include <cstring>

TightPalette::TightPalette(int maxColours)
{
  setMaxColours(maxColours);
}

void TightPalette::reset()
{
  m_numColours = 0;
  memset(m_hash, 0, sizeof(m_hash));
}

void TightPalette::setMaxColours(int maxColours)
{
  m_maxColours = maxColours < 0 ? 0 : (maxColours > 254 ? 254 : maxColours);
  reset();
}

int TightPalette::place(int from, uint32_t colour, int count)
{
  // Slide the entries with smaller counts down one place; their hash nodes follow.
  int j = from;
  // With counts 9, 5, 3, adding 4 to the last makes 7: the 5 slides to index 2 and the colour
  // lands at 1. Equal counts keep their order.
  while (j > 0 && m_entries[j - 1].count < count) {
    m_entries[j] = m_entries[j - 1];
    for (Node *m = m_hash[hashOf(m_entries[j].colour)]; m != nullptr; m = m->next) {
      if (m->colour == m_entries[j].colour) {
        m->index = j;
        break;
      }
    }
    j--;
  }
  m_entries[j].colour = colour;
  m_entries[j].count = count;
  return j;
}

int TightPalette::insert(uint32_t colour, int count)
{
  int h = hashOf(colour);
  for (Node *n = m_hash[h]; n != nullptr; n = n->next) {
    if (n->colour == colour) {
      n->index = place(n->index, colour, m_entries[n->index].count + count);
      return m_numColours;
    }
  }
  if (m_numColours >= m_maxColours) {
    return 0;
  }
  // Nodes are taken in order of insertion and stay put; only their index changes.
  Node *node = &m_pool[m_numColours];
  node->colour = colour;
  node->index = place(m_numColours, colour, count);
  node->next = m_hash[h];
  m_hash[h] = node;
  return ++m_numColours;
}

uint8_t TightPalette::getIndex(uint32_t colour) const
{
  for (Node *n = m_hash[hashOf(colour)]; n != nullptr; n = n->next) {
    if (n->colour == colour) {
      return static_cast<uint8_t>(n->index);
    }
  }
  return 255;
}
