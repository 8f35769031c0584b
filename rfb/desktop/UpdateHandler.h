#ifndef RFB_DESKTOP_UPDATEHANDLER_H
#define RFB_DESKTOP_UPDATEHANDLER_H

#include "rfb/common/CursorShape.h"
#include "rfb/common/FrameBuffer.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/Rect.h"
#include "rfb/common/Region.h"
#include "rfb/server/UpdateContainer.h"

// Owns the desktop frame buffer (the reference copy of the screen from which every peer's frame
// buffer is filled), its lock and the current cursor shape, and hands the desktop what changed.
class UpdateHandler
{
public:
  UpdateHandler() {}
  virtual ~UpdateHandler() {}

  // Everything that changed since the last call (desktop thread).
  virtual void extract(UpdateContainer *out) = 0;
  // Peers asked for the region again in full.
  virtual void setFullUpdateRequested(const Region *region) = 0;
  virtual bool checkForUpdates(const Region *region) = 0;
  virtual void setExcludedRegion(const Region *region) = 0;

  // Copies the region (view-port coordinates) of the view port from the source; when the
  // destination does not fit (format, size, or a view port reaching past the source), reshapes
  // the destination to the visible part instead and returns false.
  virtual bool copyFrameBuffer(FrameBuffer *destination, const FrameBuffer *source,
                               const Region *region, const Rect *viewPort);
  // copyFrameBuffer from the desktop frame buffer, under the frame-buffer lock.
  virtual bool copyIntoClientFrameBuffer(FrameBuffer *clientFrameBuffer, const Region *region,
                                         const Rect *viewPort);

  // The desktop frame buffer and its lock (re-entrant); read the buffer under the lock.
  FrameBuffer *frameBuffer() { return &m_frameBuffer; }
  LocalMutex *frameBufferLock() { return &m_fbLock; }
  // The shape captured by the last extract() that needed it (desktop thread).
  const CursorShape *cursorShape() const { return &m_cursorShape; }

protected:
  FrameBuffer m_frameBuffer;
  LocalMutex m_fbLock;
  CursorShape m_cursorShape;

private:
  UpdateHandler(const UpdateHandler &) = delete;
  UpdateHandler &operator=(const UpdateHandler &) = delete;
};

#endif
