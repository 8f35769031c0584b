#ifndef RFB_DESKTOP_DISPLAY_DEVICES_H
#define RFB_DESKTOP_DISPLAY_DEVICES_H

#include "rfb/common/Rect.h"
#include "rfb/common/StringStorage.h"

#include <cstdint>

// The display devices of the system as the mirror driver client uses them: the list of
// devices, the settings value of a driver, attaching and detaching a device, and the two
// escapes that map and unmap the mirror driver's buffers (the change buffer, then the screen
// bits; see MirrorChangeBuffer).
class DisplayDevices
{
public:
  struct Device
  {
    StringStorage name;
    StringStorage description;
    StringStorage registryKey;
  };
  struct Mode
  {
    int x;
    int y;
    int width;
    int height;
    int bitsPerPixel;
  };

  virtual ~DisplayDevices() {}

  // The device at the index (from 0); false past the last one.
  virtual bool enumDevice(unsigned int index, Device *device) = 0;

  // Opens, creating it when missing, the settings key of the driver service's sub key.
  virtual bool openSettings(const wchar_t *service, const wchar_t *subKey) = 0;
  // The "Attach.ToDesktop" value of the open settings key.
  virtual bool setAttachToDesktop(uint32_t value) = 0;
  virtual void closeSettings() = 0;

  // Applies the mode to the device (a mode of size 0 detaches it), storing it in the
  // settings first when asked. A negative result is a failure.
  virtual int changeDisplaySettings(const wchar_t *deviceName, const Mode *mode,
                                    bool updateRegistry) = 0;
  virtual bool createDeviceContext(const wchar_t *deviceName) = 0;
  virtual void releaseDeviceContext() = 0;

  // Maps the driver's buffers; a result below 1 is a failure.
  virtual int mapBuffers(void **changeBuffer, void **screenBits) = 0;
  // Unmaps them; a result below 1 is a failure.
  virtual int unmapBuffers(void *changeBuffer, void *screenBits) = 0;

  // The whole screen the device is to mirror, in screen coordinates.
  virtual Rect virtualScreen() = 0;

  // Blocks until the display settings change (true) or interruptWait() is called (false).
  virtual bool waitForDisplayChange() = 0;
  virtual void interruptWait() = 0;
};

#endif
