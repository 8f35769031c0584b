#ifndef RFB_DESKTOP_MIRROR_DRIVER_CLIENT_H
#define RFB_DESKTOP_MIRROR_DRIVER_CLIENT_H

#include "rfb/common/Dimension.h"
#include "rfb/common/GuiThread.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/PixelFormat.h"
#include "rfb/common/WindowsEvent.h"

#include "DisplayDevices.h"

#include <atomic>

// Attaches the mirror display driver to the desktop for its whole life and maps its buffers;
// its thread watches for display changes. Any failure of the construction throws Exception
// and leaves the driver detached.
class MirrorDriverClient : public GuiThread
{
public:
  static const wchar_t *const DRIVER_STRING;
  static const wchar_t *const SERVICE_NAME;
  static const wchar_t *const SERVICES_KEY;

  // The devices are not owned.
  MirrorDriverClient(DisplayDevices *devices, LogWriter *log);
  virtual ~MirrorDriverClient();

  // The screen bits: rows of width * 4 bytes, top row first, in getPixelFormat().
  void *getBuffer() const { return m_screenBits; }
  // The change buffer (MirrorChangeBuffer layout).
  const uint8_t *getChangesBuffer() const { return static_cast<const uint8_t *>(m_changeBuffer); }
  PixelFormat getPixelFormat() const { return m_pixelFormat; }
  Dimension getDimension() const { return m_dimension; }
  // Whether the display settings changed since the client was made.
  bool isDisplayChanged() const { return m_isDisplayChanged.load(); }

  // The settings sub key of a device: "DEVICE0", or the word DEVICE and the character after
  // it when the device's key (upper-cased) has "\DEVICE" followed by something.
  static StringStorage settingsSubKey(const StringStorage &registryKey);

protected:
  void execute() override;
  void wakeForStop() override;

private:
  void findDevice();
  void openSettings();
  void load();
  void connect();
  void disconnect();
  void unload();
  // Undoes what the construction did, logging instead of throwing.
  void release();

  DisplayDevices *m_devices;
  DisplayDevices::Device m_device;
  unsigned int m_deviceIndex;
  bool m_isSettingsOpen;
  bool m_isDriverAttached;
  bool m_isDriverLoaded;
  bool m_isDriverConnected;
  void *m_changeBuffer;
  void *m_screenBits;
  std::atomic<bool> m_isDisplayChanged;
  WindowsEvent m_initEvent;
  PixelFormat m_pixelFormat;
  Dimension m_dimension;
  Rect m_screenRect;
  LogWriter *m_log;
};

#endif
