/*
 * Keeps cached images in numbered slots and owns their nodes. Both store methods build a node and
 * give it to place(), which replaces the slot's old node and keeps m_slotsInUse equal to the
 * number of filled slots. findImage() uses that count as its search range and updates the hits and
 * ages from which nodes compute their eviction scores. m_previousHit carries the starting point
 * from one search to the next.
 */
#include "rfb/common/ImageCachList.h"

#include "rfb/common/AutoLock.h"

ImageCachList::ImageCachList()
  : m_searches(0), m_hits(0), m_slotsInUse(0), m_previousHit(-1)
{
  for (auto &node : m_nodes) {
    node = nullptr;
  }
}

ImageCachList::~ImageCachList()
{
  // Every slot: the viewer fills slots in the order the server names them, not from 0 up.
  for (auto &node : m_nodes) {
    delete node;
  }
}

const ImageCachNode *ImageCachList::getNode(int slot) const
{
  return slot >= 0 && slot < SLOT_COUNT ? m_nodes[slot] : nullptr;
}

int ImageCachList::findImage(const Rect *rect, const FrameBuffer *frameBuffer,
                             const ImageFingerprint &fingerprint, int *evictionCandidate)
{
  int previous = m_previousHit;
  // Cleared before the early return, so a search of an empty list also counts as a miss.
  m_previousHit = -1;
  m_searches++;
  // Positions stay within 0..n-1, so searching relies on slots being filled from 0 up.
  int n = m_slotsInUse;
  if (n == 0) {
    return -1;
  }
  int32_t bestScore = 0;
  bool found = false;
  // With n = 5, a previous hit in slot 4 wraps to 0, and -1 also starts at 0. Adding n before the
  // second remainder keeps the position from being negative.
  int position = ((previous + 1) % n + n) % n;
  for (int i = 0; i < n; i++) {
    if (i > 0) {
      position = (position + i) % n;
    }
    ImageCachNode *node = m_nodes[position];
    if (node == nullptr) {
      continue;
    }
    int32_t score = node->getEvictionScore();
    if (score > bestScore) {
      bestScore = score;
      if (evictionCandidate != nullptr) {
        *evictionCandidate = position;
      }
    }
    // The loop goes on after a hit so that later probes still age and compete for eviction; found
    // spares them the pixel comparison.
    if (!found && node->matches(rect, frameBuffer, fingerprint)) {
      found = true;
      node->incrementHits();
      node->setAge(0);
      m_hits++;
      m_previousHit = position;
    } else {
      node->incrementAge();
    }
  }
  return m_previousHit;
}

// Takes ownership of the node. The caller must have checked the slot number.
int ImageCachList::place(ImageCachNode *node, int slot)
{
  if (m_nodes[slot] != nullptr) {
    delete m_nodes[slot];
  } else {
    m_slotsInUse++;
  }
  m_nodes[slot] = node;
  return slot;
}

int ImageCachList::storeImage(const Rect *rect, const FrameBuffer *frameBuffer,
                              const ImageFingerprint &fingerprint, int slot)
{
  if (slot < 0 || slot >= SLOT_COUNT || rect == nullptr || frameBuffer == nullptr) {
    return -1;
  }
  // The node is complete before place() deletes the old one, so a failed allocation leaves the
  // slot unchanged.
  return place(new ImageCachNode(rect, frameBuffer, fingerprint), slot);
}

int ImageCachList::storeFromFrameBuffer(const Rect *rect, const FrameBuffer *frameBuffer,
                                        int slot)
{
  if (slot < 0 || slot >= SLOT_COUNT || rect == nullptr || frameBuffer == nullptr) {
    return -1;
  }
  Dimension dim = frameBuffer->getDimension();
  // Checked here because the node's constructor would turn an outside rectangle into an empty
  // image and report nothing.
  if (rect->left < 0 || rect->top < 0 || rect->left > rect->right || rect->top > rect->bottom ||
      rect->right > dim.width || rect->bottom > dim.height) {
    return -1;
  }
  return place(new ImageCachNode(rect, frameBuffer), slot);
}

bool ImageCachList::copyToFrameBuffer(const Rect *rect, FrameBuffer *frameBuffer, int slot,
                                      Lockable *frameBufferLock)
{
  if (slot < 0 || slot >= SLOT_COUNT || m_nodes[slot] == nullptr || rect == nullptr ||
      frameBuffer == nullptr) {
    return false;
  }
  AutoLock al(frameBufferLock);
  return m_nodes[slot]->copyToFrameBuffer(rect, frameBuffer);
}

void ImageCachList::removeImage(int slot)
{
  if (slot >= 0 && slot < SLOT_COUNT && m_nodes[slot] != nullptr) {
    delete m_nodes[slot];
    // The null marks the slot as free for place() and keeps the destructor from deleting the node
    // twice.
    m_nodes[slot] = nullptr;
    m_slotsInUse--;
  }
}
