#ifndef RFB_SERVER_UPDATEKEEPER_H
#define RFB_SERVER_UPDATEKEEPER_H

#include "rfb/common/LocalMutex.h"
#include "rfb/common/Lockable.h"
#include "rfb/server/UpdateContainer.h"

// Accumulates updates inside a border rectangle until someone takes them. At most one copy
// rectangle is carried: a second one while the first is pending turns both into changes.
// Every operation takes the keeper's own lock, so any thread may use it.
class UpdateKeeper : public Lockable
{
public:
  UpdateKeeper();
  explicit UpdateKeeper(const Rect &border);
  virtual ~UpdateKeeper();

  void lock() override { m_lock.lock(); }
  void unlock() override { m_lock.unlock(); }

  void setBorderRect(const Rect &border);
  Rect getBorderRect();
  void addChangedRect(const Rect &rect);
  void addChangedRegion(const Region &region);
  void addVideoRegion(const Region &region);
  void addCopyRect(const Rect &destination, const Point &source);
  void addUpdateContainer(const UpdateContainer &container);
  void setScreenSizeChanged();
  void setCursorShapeChanged();
  void setCursorPosChanged(const Point &position);
  void setExcludedRegion(const Region *region);
  // Whether anything is pending for the region (any flag counts everywhere).
  bool checkForUpdates(const Region &region);
  // A copy of everything pending; the keeper keeps it.
  void copyContainer(UpdateContainer *out);
  // Moves everything pending into out and empties the keeper.
  void getUpdateContainer(UpdateContainer *out);

private:
  void addCopyRectLocked(const Rect &destination, const Point &source);

  LocalMutex m_lock;
  Rect m_border;
  LocalMutex m_excludedLock;
  Region m_excluded;
  UpdateContainer m_container;
};

#endif
