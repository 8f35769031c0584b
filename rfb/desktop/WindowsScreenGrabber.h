#ifndef RFB_DESKTOP_WINDOWS_SCREEN_GRABBER_H
#define RFB_DESKTOP_WINDOWS_SCREEN_GRABBER_H

#include "rfb/common/Dimension.h"
#include "rfb/common/PixelFormat.h"

#include "ScreenGrabber.h"
#include "XCallThread.h"

#include <cstdint>
#include <string>

class XConnection;

// Grabs the X screen (the root window with everything on it). Images come through a shared
// memory segment (MIT-SHM) that only this user may read, removed as soon as the server has
// attached it; a server without MIT-SHM is read with GetImage. All X traffic runs on the
// grabber's capture thread, which owns the connection.
class WindowsScreenGrabber : public ScreenGrabber
{
public:
  // Throws Exception when the display cannot be opened. An empty name means $DISPLAY.
  explicit WindowsScreenGrabber(const std::string &displayName = std::string());
  virtual ~WindowsScreenGrabber();

  // Throws Exception when the X connection has died.
  bool grab(const Rect *rect = nullptr) override;
  bool getPixelFormatChanged() override;
  bool getScreenSizeChanged() override;
  bool applyNewProperties() override;

  bool usesSharedMemory() const { return m_shmPresent; }

protected:
  bool applyNewFullScreenRect() override;
  bool applyNewPixelFormat() override;
  bool openDIBSection() override;
  bool closeDIBSection() override;
  bool grabByDIBSection(const Rect *rect) override;

private:
  // Bytes in an image row of that width as the server sends it (rows are padded).
  size_t imageStride(int width) const;
  // Copies rows of an image at (rect.left, rect.top) of the frame buffer.
  void copyImage(const uint8_t *image, size_t length, const Rect &rect);
  // The root window's size on the capture thread's connection.
  static bool readRootSize(XConnection *connection, Dimension *size);
  // The same, asked from the calling thread.
  bool currentRootSize(Dimension *size);

  std::string m_displayName;
  XCallThread m_captureThread;
  PixelFormat m_screenFormat;
  int m_scanlinePad;
  bool m_shmPresent;
  bool m_sectionOpen;
  int m_shmId;
  uint8_t *m_shmAddress;
  size_t m_shmSize;
  uint32_t m_shmSegment;
  Dimension m_sectionSize;
};

#endif
