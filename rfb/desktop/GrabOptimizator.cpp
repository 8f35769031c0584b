/*
 * Predicts the cost of a grab from two learned averages: the time for the whole screen and the
 * extra time per rectangle. Until both have enough samples, grab() picks the way that helps to
 * collect them or that looks cheaper by area. After that it compares the two estimates. The grabs
 * themselves are timed and feed the averages, and a change of the screen area discards them all.
 */
#include "GrabOptimizator.h"

#include <time.h>

#include <string>

#include "rfb/common/Exception.h"

uint64_t GrabOptimizator::monotonicMicroseconds()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole seconds and nanoseconds are joined as microseconds: 2 s and 500000 ns give 2000500.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

GrabOptimizator::GrabOptimizator(LogWriter *log, Clock clock)
  : m_wholeS(0), m_wholeTSum(0), m_gSum(0), m_clock(clock),
    m_refreshTimer(REFRESH_INTERVAL_MS, [clock] { return clock() / 1000u; }), m_log(log)
{
}

double GrabOptimizator::wholeTimeAverage() const
{
  // No samples give 0 instead of a division by zero.
  return m_wholeT.empty() ? 0 : m_wholeTSum / static_cast<double>(m_wholeT.size());
}

double GrabOptimizator::fragmentCostAverage() const
{
  return m_g.empty() ? 0 : m_gSum / static_cast<double>(m_g.size());
}

bool GrabOptimizator::isReady() const
{
  return m_wholeT.size() >= MIN_SAMPLES && m_g.size() >= MIN_SAMPLES;
}

void GrabOptimizator::checkScreenArea(int64_t area)
{
  if (area != m_wholeS) {
    // Samples of another screen size say nothing about this one; their sums go with them.
    m_wholeS = area;
    m_wholeT.clear();
    m_wholeTSum = 0;
    m_g.clear();
    m_gSum = 0;
  }
}

void GrabOptimizator::grab(const Region *region, ScreenDriver *driver)
{
  std::vector<Rect> rects;
  region->getRectVector(&rects);
  const Rect bounds = region->getBounds();
  const int64_t n = static_cast<int64_t>(rects.size());
  const int64_t boundsArea = bounds.isEmpty() ? 0 : bounds.area();
  if (n == 0 || boundsArea == 0) {
    return;
  }
  int64_t area = 0;
  for (const Rect &r : rects) {
    area += r.area();
  }

  // Each new sample restarts the timer, so this runs after half an hour without one. Dropping the
  // oldest of each kind lets old measurements fade; a list that falls from three samples to two
  // makes isReady() false, and learning starts again.
  if (m_refreshTimer.isElapsed() && isReady()) {
    m_log->debug(L"The log statistics before refreshing:");
    logStatistics();
    m_wholeTSum -= m_wholeT.front();
    m_wholeT.pop_front();
    m_gSum -= m_g.front();
    m_g.pop_front();
    m_refreshTimer.restart();
    m_log->debug(L"The log statistics after refreshing:");
    logStatistics();
  }

  const Dimension screen = driver->screenFrameBuffer()->getDimension();
  checkScreenArea(screen.area());
  if (m_wholeS == 0) {
    return;
  }
  // Integer division: on a screen of 1000000 pixels, bounds of 100001 give 9 and count as large,
  // bounds of 100000 give 10 and do not.
  const bool largeBounds = m_wholeS / boundsArea < 10;

  if (isReady()) {
    const double t = wholeTimeAverage();
    const double g = fragmentCostAverage();
    // Cost is the pixels' share of a whole grab plus a fixed part per rectangle. With a whole grab
    // of 10000 us on 1000000 pixels and 50 us per rectangle, 20 rectangles covering 100000 pixels
    // cost 1000 + 1000 = 2000, their bounds of 150000 pixels 1500 + 50 = 1550, so the bounds are
    // grabbed.
    const double fragmentEstimate = static_cast<double>(area) * t / m_wholeS + n * g;
    const double boundsEstimate = static_cast<double>(boundsArea) * t / m_wholeS + g;
    const uint64_t start = m_clock();
    if (fragmentEstimate >= boundsEstimate) {
      grabBounds(bounds, boundsArea, driver);
      m_log->debug(L"Bounds rectangle grab has been preferred: bounds rectangle time = %d, "
                   L"estimated fragment time = %d, estimated bounds rect time = %d",
                   static_cast<int>(m_clock() - start), static_cast<int>(fragmentEstimate),
                   static_cast<int>(boundsEstimate));
    } else {
      grabFragments(rects, area, driver);
      m_log->debug(L"Fragment grab has been preferred: fragment time = %d, "
                   L"estimated fragment time = %d, estimated bounds rect time = %d",
                   static_cast<int>(m_clock() - start), static_cast<int>(fragmentEstimate),
                   static_cast<int>(boundsEstimate));
    }
    return;
  }
  // While learning, large bounds come first, because only they yield a whole-screen sample.
  if (largeBounds && m_wholeT.size() < MIN_SAMPLES) {
    grabBounds(bounds, boundsArea, driver);
  } else if (n < 10 || m_g.size() > 2) {
    // Reached when a fragment grab would bring no needed sample, so the area decides: up to a
    // tenth of the screen goes by fragments, more as bounds. The first test also prevents a
    // division by zero.
    if (area < 1 || m_wholeS / area > 9) {
      grabFragments(rects, area, driver);
    } else {
      grabBounds(bounds, boundsArea, driver);
    }
  } else {
    grabFragments(rects, area, driver);
  }
}

void GrabOptimizator::capture(const Rect &rect, ScreenDriver *driver)
{
  // Throwing here skips the timing code of the callers, so a failed grab leaves no sample.
  if (!driver->captureScreen(&rect)) {
    throw Exception(L"Grabber failed. Is it not ready?");
  }
}

void GrabOptimizator::grabBounds(const Rect &bounds, int64_t boundsArea, ScreenDriver *driver)
{
  const uint64_t start = m_clock();
  capture(bounds, driver);
  const double time = static_cast<double>(m_clock() - start);
  // Small grabs are not scaled up, since fixed costs would distort the result. A grab of 250000
  // out of 1000000 pixels in 3000 us is stored as 12000 us.
  if (m_wholeS / boundsArea < 10) {
    append(&m_wholeT, &m_wholeTSum, static_cast<double>(m_wholeS) * time / boundsArea);
  }
}

void GrabOptimizator::grabFragments(const std::vector<Rect> &rects, int64_t area,
                                    ScreenDriver *driver)
{
  const uint64_t start = m_clock();
  for (const Rect &r : rects) {
    capture(r, driver);
  }
  const double time = static_cast<double>(m_clock() - start);
  const size_t n = rects.size();
  // The per-rectangle cost is what remains after the pixels' share, so a whole-screen average must
  // exist first. If 20 rectangles covering a tenth of the screen take 2000 us and a whole grab
  // 10000 us, the sample is (2000 - 1000) / 20 = 50 us.
  if (n > 9 && !m_wholeT.empty()) {
    const double t = wholeTimeAverage();
    append(&m_g, &m_gSum, (time - t * area / m_wholeS) / static_cast<double>(n));
  }
}

void GrabOptimizator::append(std::deque<double> *samples, double *sum, double value)
{
  samples->push_back(value);
  *sum += value;
  // The sum must change together with the list, because the averages are computed from it without
  // a new pass over the samples.
  while (samples->size() > MAX_SAMPLES) {
    *sum -= samples->front();
    samples->pop_front();
  }
  m_refreshTimer.restart();
  logStatistics();
}

void GrabOptimizator::logStatistics()
{
  auto list = [](const std::deque<double> &samples) {
    std::wstring text;
    for (double v : samples) {
      text += std::to_wstring(v);
      text += L' ';
    }
    return text;
  };
  m_log->debug(L"GrabOptimizator::m_wholeS : %d", static_cast<int>(m_wholeS));
  // The temporary string made by list() lives until the call ends, so the pointer from c_str() is
  // valid while the line is formatted.
  m_log->debug(L"GrabOptimizator::m_wholeT average: %.2f; GrabOptimizator::m_wholeTSum: %.2f; "
               L"GrabOptimizator::m_wholeTElements: %s",
               wholeTimeAverage(), m_wholeTSum, list(m_wholeT).c_str());
  m_log->debug(L"GrabOptimizator::m_g average: %.2f; GrabOptimizator::m_gSum: %.2f; "
               L"GrabOptimizator::m_gElements: %s;",
               fragmentCostAverage(), m_gSum, list(m_g).c_str());
}
