#ifndef RFB_COMMON_IMAGECACHLIST_H
#define RFB_COMMON_IMAGECACHLIST_H

#include "rfb/common/FrameBuffer.h"
#include "rfb/common/ImageCachNode.h"
#include "rfb/common/ImageFingerprint.h"
#include "rfb/common/Lockable.h"
#include "rfb/common/Rect.h"

#include <cstdint>

// The image cache of one connection: 1024 slots that the server and the viewer keep in step.
// Only the server searches (findImage, storeImage); the viewer stores and copies by the slot
// numbers that the server sends (storeFromFrameBuffer, copyToFrameBuffer). Each list is used by
// one thread (the server's update sender, or the viewer core's protocol thread).
class ImageCachList
{
public:
  static constexpr int SLOT_COUNT = 1024;

  ImageCachList();
  virtual ~ImageCachList();

  // Server: the slot whose image equals the rectangle of the frame buffer, or -1. Every probed
  // slot ages; the slot with the highest eviction score above 0 becomes the candidate (left
  // unchanged when there is none).
  int findImage(const Rect *rect, const FrameBuffer *frameBuffer,
                const ImageFingerprint &fingerprint, int *evictionCandidate);
  // Server: stores the rectangle into the slot (replacing its node); the slot, or -1 for a
  // slot outside 0..1023.
  int storeImage(const Rect *rect, const FrameBuffer *frameBuffer,
                 const ImageFingerprint &fingerprint, int slot);

  // Viewer: the same with a node that carries no hash. -1 also when the rectangle does not lie
  // inside the frame buffer.
  int storeFromFrameBuffer(const Rect *rect, const FrameBuffer *frameBuffer, int slot);
  // Viewer: copies the slot's image into the rectangle under the lock; false for a slot outside
  // 0..1023, an empty slot, a missing rectangle or frame buffer, or an image of another size
  // or pixel format.
  bool copyToFrameBuffer(const Rect *rect, FrameBuffer *frameBuffer, int slot,
                         Lockable *frameBufferLock);
  // Empties a slot (the viewer does so when a rectangle for it could not be decoded).
  void removeImage(int slot);

  int getSlotsInUse() const { return m_slotsInUse; }
  const ImageCachNode *getNode(int slot) const;
  uint32_t getSearchCount() const { return m_searches; }
  uint32_t getHitCount() const { return m_hits; }
  // Where the last search of this list hit (-1 for a miss); the next search starts after it.
  int getPreviousHit() const { return m_previousHit; }
  void setPreviousHit(int slot) { m_previousHit = slot; }

private:
  int place(ImageCachNode *node, int slot);

  ImageCachNode *m_nodes[SLOT_COUNT];
  uint32_t m_searches;
  uint32_t m_hits;
  int m_slotsInUse;
  int m_previousHit;

  ImageCachList(const ImageCachList &) = delete;
  ImageCachList &operator=(const ImageCachList &) = delete;
};

#endif
