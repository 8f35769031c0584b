#ifndef TESTS_RFB_SERVER_TESTDESKTOP_H
#define TESTS_RFB_SERVER_TESTDESKTOP_H

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rfb/common/CursorShape.h"
#include "rfb/common/FrameBuffer.h"
#include "rfb/server/Desktop.h"
#include "rfb/server/ServerListeners.h"

// A desktop of the tests' own: a 32-bit frame buffer that the tests draw into, then publish
// with commit() (or move(), resize(), setCursor()), which hands the update to the manager as
// the desktop's thread would; copy() announces a new local clipboard text the same way. Input
// and clipboard texts from the peers are recorded.
class TestDesktop : public Desktop
{
public:
  TestDesktop(UpdateSendingListener *listener, int width, int height,
              ClipboardListener *clipboardListener = nullptr);
  ~TestDesktop() override;

  static PixelFormat format();

  // Drawing (under the desktop's lock); nothing reaches the peers before commit().
  void fill(const Rect &rect, uint32_t colour);
  void noise(const Rect &rect, uint32_t seed);
  void pattern(const Rect &rect, int kind, uint32_t seed);
  void commit(const Rect &changed);
  // The area shows a video (its changes go out as video rectangles).
  void commitVideo(const Rect &video);
  // Moves an area (a window drag): a copy update with the source point.
  void move(const Rect &destination, int srcX, int srcY);
  void resize(int width, int height);
  void setCursor(const CursorShape &shape, int x, int y);
  // The local user copied the text.
  void copy(const std::wstring &text);
  // A copy of the frame buffer.
  void snapshot(FrameBuffer *out);

  // Desktop
  void onClientWantsUpdate(const Rect *rect, bool incremental) override;
  void frameBufferFormat(Dimension *size, PixelFormat *format) override;
  void toScreenRect(Rect *rect) override {}
  void currentUserAndDesktop(StringStorage *, StringStorage *) override {}
  void primaryScreenRect(Rect *out) override { out->clear(); }
  void displayRect(Rect *out, uint8_t) override { out->clear(); }
  void windowRect(WindowId, Rect *out) override { out->clear(); }
  WindowId findWindowByName(const StringStorage *) override { return 0; }
  void applicationRegion(unsigned int, Region *out) override { out->clear(); }
  void setKeyboardEvent(uint32_t keySym, bool down) override;
  void setMouseEvent(uint16_t x, uint16_t y, uint8_t buttonMask) override;
  void setClipboardText(const StringStorage *text) override;
  bool copyIntoClientFrameBuffer(FrameBuffer *clientFrameBuffer, const Region *region,
                                 const Rect *viewPort) override;

  // From now on copying into a client's frame buffer fails (a broken screen).
  std::atomic<bool> failCopies{false};

  std::vector<std::pair<uint32_t, bool>> keys();
  std::vector<std::pair<int, int>> pointer();
  int clipboardCount();
  std::vector<std::wstring> clipboardTexts();

  // The handle that names this desktop while it lives: the destructor clears it if it still
  // names this one.
  using Handle = std::shared_ptr<std::atomic<TestDesktop *>>;
  void setHandle(Handle handle);

private:
  // Hands the update to the manager with a copy of the current cursor.
  void distributeWithCursor(UpdateContainer *update);

  std::mutex m_mutex;
  UpdateSendingListener *m_listener;
  ClipboardListener *m_clipboardListener;
  FrameBuffer m_fb;
  CursorShape m_cursor;
  Point m_cursorPos;
  std::vector<std::pair<uint32_t, bool>> m_keys;
  std::vector<std::pair<int, int>> m_pointer;
  std::vector<std::wstring> m_clipboard;
  Handle m_handle;
};

// Makes one TestDesktop at a time and remembers it for the test while the server keeps it.
// The desktops and the factory share the handle, so either may go first.
class TestDesktopFactory : public DesktopFactory
{
public:
  TestDesktopFactory(int width, int height) : m_width(width), m_height(height) {}
  Desktop *makeDesktop(ClipboardListener *clipboardListener,
                       UpdateSendingListener *updateListener,
                       AbnormDeskTermListener *, LogWriter *) override;

  // The last desktop made; null once the server has deleted it.
  TestDesktop *current() const { return m_current->load(); }

  std::atomic<int> made{0};
  // Drawn into each new desktop before it is handed out.
  std::function<void(TestDesktop *)> prepare;

private:
  int m_width, m_height;
  const TestDesktop::Handle m_current = std::make_shared<std::atomic<TestDesktop *>>(nullptr);
};

#endif
