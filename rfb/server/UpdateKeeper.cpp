/*
 * Gathers desktop changes, one copy move, video areas and the size and cursor flags in a single
 * container under m_lock, so that they can be taken out in one step. Updates enter through the add
 * and set methods and leave through getUpdateContainer(), which empties the container and then
 * takes the excluded region out of the result. Changes and copies are cut to m_border, video areas
 * are not. The excluded region has its own lock, and the two locks are not held together.
 */
#include "rfb/server/UpdateKeeper.h"

#include "rfb/common/AutoLock.h"

UpdateKeeper::UpdateKeeper()
{
}

UpdateKeeper::UpdateKeeper(const Rect &border) : m_border(border)
{
}

UpdateKeeper::~UpdateKeeper()
{
}

void UpdateKeeper::setBorderRect(const Rect &border)
{
  AutoLock al(&m_lock);
  m_border = border;
}

Rect UpdateKeeper::getBorderRect()
{
  AutoLock al(&m_lock);
  return m_border;
}

void UpdateKeeper::addChangedRect(const Rect &rect)
{
  addChangedRegion(Region(rect));
}

void UpdateKeeper::addChangedRegion(const Region &region)
{
  AutoLock al(&m_lock);
  m_container.changedRegion.add(&region);
  m_container.changedRegion.crop(&m_border);
}

void UpdateKeeper::addVideoRegion(const Region &region)
{
  AutoLock al(&m_lock);
  m_container.videoRegion.add(&region);
}

void UpdateKeeper::addCopyRect(const Rect &destination, const Point &source)
{
  AutoLock al(&m_lock);
  addCopyRectLocked(destination, source);
}

// Needs m_lock held; addCopyRect() and addUpdateContainer() take it first. An empty destination
// records nothing.
void UpdateKeeper::addCopyRectLocked(const Rect &destination, const Point &source)
{
  if (destination.isEmpty()) {
    return;
  }
  UpdateContainer &c = m_container;
  int dx = destination.left - source.x;
  int dy = destination.top - source.y;
  Rect movedBorder(m_border);
  movedBorder.move(dx, dy);
  // Keeps only the part whose destination and source both lie inside the border. With border (0,
  // 0)-(100, 100), destination (0, 0)-(50, 50) and source (-10, 0), dx is 10, dst is (10, 0)-(50,
  // 50) and its source starts at (0, 0); the strip (0, 0)-(10, 50) becomes a plain change.
  Rect dst = destination.intersection(&m_border).intersection(&movedBorder);
  if (dst.isEmpty()) {
    c.changedRegion.addRect(&destination);
    c.changedRegion.crop(&m_border);
    return;
  }
  Rect srcCropped(dst);
  srcCropped.move(-dx, -dy);
  Region outside(destination);
  Region trimmed(dst);
  outside.subtract(&trimmed);

  if (!c.copiedRegion.isEmpty()) {
    // Only one copy per update: both become plain changes.
    c.changedRegion.add(&c.copiedRegion);
    c.copiedRegion.clear();
    c.changedRegion.addRect(&destination);
    c.changedRegion.crop(&m_border);
    return;
  }
  c.changedRegion.add(&outside);
  c.copySrc.setPoint(srcCropped.left, srcCropped.top);
  c.copiedRegion.addRect(&dst);
  c.changedRegion.subtract(&c.copiedRegion);
  // Changes pending inside the source travel with the copy.
  Region moved(c.changedRegion);
  moved.crop(&srcCropped);
  moved.translate(dst.left - srcCropped.left, dst.top - srcCropped.top);
  c.changedRegion.add(&moved);
  c.changedRegion.crop(&m_border);
  c.copiedRegion.crop(&m_border);
}

void UpdateKeeper::addUpdateContainer(const UpdateContainer &container)
{
  AutoLock al(&m_lock);
  // The copy goes in before the container's own changes: addCopyRectLocked() removes changes under
  // the copy's destination and would wipe out these if they were already there.
  if (!container.copiedRegion.isEmpty()) {
    Rect bounds = container.copiedRegion.getBounds();
    addCopyRectLocked(bounds, container.copySrc);
  }
  m_container.changedRegion.add(&container.changedRegion);
  m_container.changedRegion.crop(&m_border);
  m_container.videoRegion.add(&container.videoRegion);
  if (container.screenSizeChanged) {
    m_container.screenSizeChanged = true;
  }
  if (container.cursorShapeChanged) {
    m_container.cursorShapeChanged = true;
  }
  m_container.cursorPos = container.cursorPos;
  if (container.cursorPosChanged) {
    m_container.cursorPosChanged = true;
  }
}

void UpdateKeeper::setScreenSizeChanged()
{
  AutoLock al(&m_lock);
  m_container.screenSizeChanged = true;
}

void UpdateKeeper::setCursorShapeChanged()
{
  AutoLock al(&m_lock);
  m_container.cursorShapeChanged = true;
}

void UpdateKeeper::setCursorPosChanged(const Point &position)
{
  AutoLock al(&m_lock);
  m_container.cursorPosChanged = true;
  m_container.cursorPos = position;
}

void UpdateKeeper::setExcludedRegion(const Region *region)
{
  AutoLock al(&m_excludedLock);
  // Null means that nothing is excluded.
  if (region == nullptr) {
    m_excluded.clear();
  } else {
    m_excluded.set(region);
  }
}

void UpdateKeeper::copyContainer(UpdateContainer *out)
{
  AutoLock al(&m_lock);
  *out = m_container;
}

bool UpdateKeeper::checkForUpdates(const Region &region)
{
  AutoLock al(&m_lock);
  const UpdateContainer &c = m_container;
  if (c.screenSizeChanged || c.cursorPosChanged || c.cursorShapeChanged) {
    return true;
  }
  Region r(c.changedRegion);
  r.add(&c.copiedRegion);
  r.add(&c.videoRegion);
  r.intersect(&region);
  return !r.isEmpty();
}

void UpdateKeeper::getUpdateContainer(UpdateContainer *out)
{
  {
    // Taking and clearing under one lock keeps an update added by another thread from being lost
    // between the two. The crop is repeated because the border may have shrunk since the regions
    // were added.
    AutoLock al(&m_lock);
    m_container.changedRegion.crop(&m_border);
    m_container.copiedRegion.crop(&m_border);
    *out = m_container;
    m_container.clear();
  }
  AutoLock al(&m_excludedLock);
  out->changedRegion.subtract(&m_excluded);
  out->copiedRegion.subtract(&m_excluded);
}
