/*
 * Lets a test play the screen without any display. The test draws into the public screen buffer,
 * captureScreen copies the asked area into the private m_fb, and users of the driver see only
 * m_fb. The two differ in size or format after resizeScreen until adoptScreenFormat clones the
 * screen again. The factory passes such a prepared driver to code that creates its driver itself.
 */
#ifndef TESTS_RFB_DESKTOP_FAKESCREENDRIVER_H
#define TESTS_RFB_DESKTOP_FAKESCREENDRIVER_H

#include <functional>
#include <vector>

#include "rfb/desktop/ScreenDriver.h"
#include "rfb/desktop/ScreenDriverFactory.h"

// A screen driver over a "screen" frame buffer that the test draws into: captureScreen copies
// from it (and records the area), a move and screen changes are announced by the test.
class FakeScreenDriver : public ScreenDriver
{
public:
  FakeScreenDriver(int width, int height, const PixelFormat &format = PixelFormat())
  {
    resizeScreen(width, height, format);
    m_fb.clone(&screen);
  }

  void resizeScreen(int width, int height, const PixelFormat &format = PixelFormat())
  {
    const Dimension d(width, height);
    screen.setProperties(&d, &format);
    screen.setColor(0, 0, 0);
  }

  void startChangeDetection() override { started = true; }
  void stopChangeDetection() override { started = false; }
  Dimension screenSize() override { return m_fb.getDimension(); }
  bool captureScreen(const Rect *area) override
  {
    // The area is dereferenced at once, so a null area for the whole screen is not accepted here.
    // Failed captures are recorded too.
    captures.push_back(*area);
    // The callback runs before the failure check and the copy, so what it draws into screen, or a
    // change it makes to failCaptures, already counts for this capture.
    if (onCapture) {
      onCapture(*area);
    }
    if (failCaptures) {
      return false;
    }
    m_fb.copyFrom(area, &screen, area->left, area->top);
    return true;
  }
  FrameBuffer *screenFrameBuffer() override { return &m_fb; }
  bool screenFormatChanged() override { return !m_fb.isEqualTo(&screen); }
  bool screenSizeChanged() override { return m_fb.getDimension() != screen.getDimension(); }
  bool adoptScreenFormat() override
  {
    adoptCalls++;
    if (failAdopts) {
      return false;
    }
    return m_fb.clone(&screen);
  }
  bool captureCursorShape(const PixelFormat *) override { return true; }
  const CursorShape *cursorShape() override { return &m_cursor; }
  Point cursorPosition() override { return Point(); }
  void movedRegion(Rect *destination, Point *source) override
  {
    *destination = moveDestination;
    *source = moveSource;
    // A move is handed out once: the next call gives the cleared destination, while moveSource
    // keeps its value.
    moveDestination.clear();
  }
  void videoRegion(Region *out) override { out->clear(); }

  FrameBuffer screen;
  std::vector<Rect> captures;
  std::function<void(const Rect &)> onCapture;
  bool failCaptures = false;
  bool failAdopts = false;
  int adoptCalls = 0;
  bool started = false;
  Rect moveDestination;
  Point moveSource;

private:
  FrameBuffer m_fb;
  CursorShape m_cursor;
};

// Hands out one prepared fake driver.
class FakeDriverFactory : public ScreenDriverFactory
{
public:
  explicit FakeDriverFactory(FakeScreenDriver *driver) : m_driver(driver) {}
  ScreenDriver *createScreenDriver(UpdateKeeper *, UpdateListener *, FrameBuffer *, LocalMutex *,
                                   LogWriter *) override
  {
    // Each call returns the same pointer, and the factory does not delete it.
    return m_driver;
  }

private:
  FakeScreenDriver *m_driver;
};

#endif
