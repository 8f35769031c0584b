#ifndef RFB_DESKTOP_COPYRECTDETECTOR_H
#define RFB_DESKTOP_COPYRECTDETECTOR_H

#include <cstdint>
#include <utility>
#include <vector>

#include "rfb/common/LocalMutex.h"
#include "rfb/common/Point.h"
#include "rfb/common/Rect.h"

class XConnection;

// Finds window moves, which X does not report as such: it compares the rectangles of the
// viewable top-level windows with those seen by the previous call. Several threads may call it
// (each with its own connection): the first to look after a move finds it.
class CopyRectDetector
{
public:
  CopyRectDetector();
  virtual ~CopyRectDetector();

  // The largest window whose top-left corner moved since the previous call: its current
  // rectangle and its previous top-left corner. An empty destination means no move.
  void detect(const XConnection &connection, Rect *destination, Point *source);

private:
  typedef std::vector<std::pair<uint32_t, Rect>> WindowList;

  LocalMutex m_lock;
  Rect m_destination;
  Point m_source;
  WindowList m_lastList;
  WindowList m_newList;
};

#endif
