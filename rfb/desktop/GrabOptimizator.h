#ifndef RFB_DESKTOP_GRABOPTIMIZATOR_H
#define RFB_DESKTOP_GRABOPTIMIZATOR_H

#include <cstdint>
#include <deque>
#include <functional>

#include "platform/ElapsedTimer.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/Region.h"

#include "ScreenDriver.h"

// Grabs a changed region from the screen either rectangle by rectangle or as its bounding
// rectangle, whichever its measurements say is cheaper: it learns how long a grab of the whole
// screen takes and the fixed cost of one more fragment.
class GrabOptimizator
{
public:
  // Microseconds on a monotonic clock.
  typedef std::function<uint64_t()> Clock;
  static uint64_t monotonicMicroseconds();

  static const size_t MAX_SAMPLES = 10;
  static const size_t MIN_SAMPLES = 3;
  static const uint64_t REFRESH_INTERVAL_MS = 1800000;

  explicit GrabOptimizator(LogWriter *log, Clock clock = &GrabOptimizator::monotonicMicroseconds);

  // Grabs the region into the driver's frame buffer. Throws Exception when the driver fails.
  void grab(const Region *region, ScreenDriver *driver);

  // The learned values (tests and statistics).
  double wholeTimeAverage() const;
  double fragmentCostAverage() const;
  size_t wholeSampleCount() const { return m_wholeT.size(); }
  size_t fragmentSampleCount() const { return m_g.size(); }

private:
  bool isReady() const;
  void checkScreenArea(int64_t area);
  void grabBounds(const Rect &bounds, int64_t boundsArea, ScreenDriver *driver);
  void grabFragments(const std::vector<Rect> &rects, int64_t area, ScreenDriver *driver);
  void capture(const Rect &rect, ScreenDriver *driver);
  void append(std::deque<double> *samples, double *sum, double value);
  void logStatistics();

  int64_t m_wholeS;
  std::deque<double> m_wholeT;
  double m_wholeTSum;
  std::deque<double> m_g;
  double m_gSum;
  Clock m_clock;
  ElapsedTimer m_refreshTimer;
  LogWriter *m_log;
};

#endif
