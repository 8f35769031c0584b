/*
 * Keeps a picture in memory that a test changes and the server reads, possibly from different
 * threads, with m_mutex guarding the pixels, the cursor and the recorded input. A test draws first
 * and then publishes the area; the server fetches the pixels through copyIntoClientFrameBuffer().
 * Publishing methods release the mutex before they call the listener, because it is not recursive
 * and a callback into this class on the same thread would deadlock. The factory fills in a new
 * desktop before making it visible through the shared handle.
 */
#include "TestDesktop.h"

#include "rfb/common/Exception.h"

TestDesktop::TestDesktop(UpdateSendingListener *listener, int width, int height,
                         ClipboardListener *clipboardListener)
  : m_listener(listener), m_clipboardListener(clipboardListener)
{
  Dimension d(width, height);
  PixelFormat pf = format();
  m_fb.setProperties(&d, &pf);
  Rect all = d.getRect();
  m_fb.fillRect(&all, 0x00304050);
}

TestDesktop::~TestDesktop()
{
  if (m_handle) {
    TestDesktop *self = this;
    // Clears the handle only while it still holds this desktop. If a newer one has been stored
    // since, the exchange fails and the newer pointer stays.
    m_handle->compare_exchange_strong(self, nullptr);
  }
  // Orders the end after the test thread's last look at the pixels.
  std::lock_guard<std::mutex> lock(m_mutex);
}

void TestDesktop::setHandle(Handle handle)
{
  m_handle = std::move(handle);
  m_handle->store(this);
}

// Blue is in the low byte, then green, then red, with the top byte unused: 0x00FF0000 is pure red.
// Drawing code writes pixels as uint32_t and relies on this layout.
PixelFormat TestDesktop::format()
{
  PixelFormat pf;
  pf.bitsPerPixel = 32;
  pf.colorDepth = 24;
  pf.redMax = pf.greenMax = pf.blueMax = 255;
  pf.redShift = 16;
  pf.greenShift = 8;
  pf.blueShift = 0;
  pf.bigEndianFlag = 0;
  return pf;
}

void TestDesktop::fill(const Rect &rect, uint32_t colour)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  m_fb.fillRect(&rect, colour);
}

void TestDesktop::noise(const Rect &rect, uint32_t seed)
{
  pattern(rect, 0, seed);
}

void TestDesktop::pattern(const Rect &rect, int kind, uint32_t seed)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  Rect all = m_fb.getDimension().getRect();
  Rect r = rect.intersection(&all);
  // Unsigned arithmetic wraps, so any seed is valid. Noise depends only on the seed and the order
  // of pixels, so equal seeds and equal clipped sizes give the same picture at any position.
  uint32_t state = seed * 2654435761u + 1;
  for (int y = r.top; y < r.bottom; y++) {
    uint32_t *row = static_cast<uint32_t *>(m_fb.pixelPointer(r.left, y));
    for (int x = 0; x < r.getWidth(); x++) {
      uint32_t p;
      switch (kind) {
      case 0: // noise
        state = state * 1664525u + 1013904223u;
        // Drops the low byte, whose bits repeat soonest in this kind of generator, and leaves a
        // 24-bit colour.
        p = state >> 8;
        break;
      case 1: // text-like: dark strokes on a light background
        // Here x counts from the clipped left edge but y is the screen row. With seed 2, row 60
        // and x 4, the sum is 210 and 210 % 11 is 1, so the pixel is dark. Rows where y % 12 is 9
        // to 11 stay light, like gaps between lines.
        p = ((x * 7 + y * 3 + seed) % 11 < 2 && y % 12 < 9) ? 0x00202020 : 0x00F0F0F0;
        break;
      default: // smooth gradient (photo-like)
        p = (((x * 255 / std::max(1, r.getWidth())) & 0xFF) << 16) |
            (((y * 255 / std::max(1, r.getHeight())) & 0xFF) << 8) | ((x + y + seed) & 0xFF);
        break;
      }
      row[x] = p & 0x00FFFFFF;
    }
  }
}

void TestDesktop::commit(const Rect &changed)
{
  UpdateContainer c;
  c.changedRegion.addRect(&changed);
  distributeWithCursor(&c);
}

void TestDesktop::commitVideo(const Rect &video)
{
  UpdateContainer c;
  c.videoRegion.addRect(&video);
  distributeWithCursor(&c);
}

void TestDesktop::distributeWithCursor(UpdateContainer *update)
{
  CursorShape cursor;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A private copy lets the listener use the cursor after the lock is released.
    cursor.clone(&m_cursor);
  }
  m_listener->distributeUpdate(update, &cursor);
}

void TestDesktop::move(const Rect &destination, int srcX, int srcY)
{
  UpdateContainer c;
  CursorShape cursor;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fb.move(&destination, srcX, srcY);
    cursor.clone(&m_cursor);
  }
  // The region names where the pixels arrived, and copySrc is the top left corner they came from.
  // Moving to (0, 100) from (0, 90) shifts the content ten rows down.
  c.copiedRegion.addRect(&destination);
  c.copySrc.setPoint(srcX, srcY);
  m_listener->distributeUpdate(&c, &cursor);
}

void TestDesktop::resize(int width, int height)
{
  UpdateContainer c;
  CursorShape cursor;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    FrameBuffer old;
    // The old picture is saved before the buffer takes its new size. The fill comes before the
    // copy back, so whatever the copy does not reach has a known colour.
    old.clone(&m_fb);
    Dimension d(width, height);
    PixelFormat pf = format();
    m_fb.setProperties(&d, &pf);
    Rect all = d.getRect();
    m_fb.fillRect(&all, 0x00102030);
    m_fb.copyFrom(&all, &old, 0, 0);
    cursor.clone(&m_cursor);
    c.changedRegion.addRect(&all);
  }
  c.screenSizeChanged = true;
  m_listener->distributeUpdate(&c, &cursor);
}

void TestDesktop::setCursor(const CursorShape &shape, int x, int y)
{
  UpdateContainer c;
  CursorShape cursor;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cursor.clone(&shape);
    m_cursorPos.setPoint(x, y);
    cursor.clone(&m_cursor);
  }
  c.cursorShapeChanged = true;
  c.cursorPosChanged = true;
  c.cursorPos.setPoint(x, y);
  m_listener->distributeUpdate(&c, &cursor);
}

void TestDesktop::copy(const std::wstring &text)
{
  StringStorage s(text.c_str());
  // Needs a clipboard listener, although the constructor lets it default to null.
  m_clipboardListener->onLocalClipboardChanged(&s);
}

void TestDesktop::snapshot(FrameBuffer *out)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  out->clone(&m_fb);
}

// Requests trigger nothing here: updates leave only when the test publishes them.
void TestDesktop::onClientWantsUpdate(const Rect *rect, bool incremental)
{
}

void TestDesktop::frameBufferFormat(Dimension *size, PixelFormat *pf)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  *size = m_fb.getDimension();
  *pf = m_fb.getPixelFormat();
}

void TestDesktop::setKeyboardEvent(uint32_t keySym, bool down)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  m_keys.push_back(std::make_pair(keySym, down));
}

void TestDesktop::setMouseEvent(uint16_t x, uint16_t y, uint8_t buttonMask)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pointer.push_back(std::make_pair(static_cast<int>(x), static_cast<int>(y)));
}

void TestDesktop::setClipboardText(const StringStorage *text)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  m_clipboard.push_back(text->getString());
}

bool TestDesktop::copyIntoClientFrameBuffer(FrameBuffer *client, const Region *region,
                                            const Rect *viewPort)
{
  if (failCopies) {
    throw Exception(L"The screen cannot be read");
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  Rect fbRect = m_fb.getDimension().getRect();
  Rect vp = viewPort->intersection(&fbRect);
  PixelFormat pf = m_fb.getPixelFormat();
  Dimension vpSize(&vp);
  // On a mismatch the client buffer only gets the right size and format, and false says that no
  // pixels were copied. A viewport reaching past the screen ends here too, even if the buffer
  // already has the clipped size.
  if (client->getPixelFormat() != pf || client->getDimension() != vpSize || vp != *viewPort) {
    client->setProperties(&vpSize, &pf);
    return false;
  }
  std::vector<Rect> rects;
  region->getRectVector(&rects);
  for (const Rect &r : rects) {
    // The region is relative to the viewport: with the viewport at (100, 50), a rectangle at (10,
    // 20) is read from (110, 70).
    client->copyFrom(&r, &m_fb, r.left + vp.left, r.top + vp.top);
  }
  return true;
}

std::vector<std::pair<uint32_t, bool>> TestDesktop::keys()
{
  std::lock_guard<std::mutex> lock(m_mutex);
  // Returned by value, so the test can inspect it while further events are recorded.
  return m_keys;
}

std::vector<std::pair<int, int>> TestDesktop::pointer()
{
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pointer;
}

int TestDesktop::clipboardCount()
{
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(m_clipboard.size());
}

std::vector<std::wstring> TestDesktop::clipboardTexts()
{
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_clipboard;
}

Desktop *TestDesktopFactory::makeDesktop(ClipboardListener *clipboardListener,
                                         UpdateSendingListener *listener,
                                         AbnormDeskTermListener *, LogWriter *)
{
  TestDesktop *desktop = new TestDesktop(listener, m_width, m_height, clipboardListener);
  if (prepare) {
    prepare(desktop);
  }
  // Stored after prepare(), so current() does not expose this desktop half drawn.
  desktop->setHandle(m_current);
  made++;
  return desktop;
}
