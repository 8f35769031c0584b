#ifndef RFB_SERVER_CURSORUPDATES_H
#define RFB_SERVER_CURSORUPDATES_H

#include <cstdint>
#include <functional>

#include "rfb/common/CursorShape.h"
#include "rfb/common/FrameBuffer.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/server/EncodeOptions.h"
#include "rfb/server/UpdateContainer.h"

// The cursor as one client sees it: the position last reported to it, its current shape, and,
// for a client that can show neither, the cursor that the server draws into the client's frame
// buffer for the time of one update. Own lock; the update sender's thread does the work.
class CursorUpdates
{
public:
  // The clock gives milliseconds (the time of the client's pointer events).
  explicit CursorUpdates(LogWriter *log, std::function<uint64_t()> clock = nullptr);

  void setShape(const CursorShape *shape);
  void noteClientPointer();

  // Decides which cursor pseudo-rectangles go with this update, draws the cursor into the
  // client's frame buffer when the server shows it, and adds the areas that the drawing
  // touches to the container's changed region. shapeOut receives the shape to send when the
  // container's shape flag stays set.
  void process(const EncodeOptions &options, UpdateContainer *u, bool fullRequested,
               const Rect &viewPort, FrameBuffer *clientFb, CursorShape *shapeOut);
  // The position last reported to the client (view-port coordinates).
  Point getReportedPosition();
  // Where the server drew the cursor last (empty when it does not draw it).
  Rect getDrawnRect();
  // Puts back the pixels under the drawn cursor.
  void restoreFrameBuffer(FrameBuffer *clientFb);

private:
  void drawCursor(UpdateContainer *u, FrameBuffer *clientFb);

  LocalMutex m_lock;
  LogWriter *m_log;
  std::function<uint64_t()> m_clock;
  Point m_reported;
  uint64_t m_lastClientPointer;
  CursorShape m_shape;
  FrameBuffer m_saved;
  Point m_savedAt;
  bool m_serverDraws;
};

#endif
