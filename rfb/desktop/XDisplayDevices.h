#ifndef RFB_DESKTOP_X_DISPLAY_DEVICES_H
#define RFB_DESKTOP_X_DISPLAY_DEVICES_H

#include "DisplayDevices.h"

#include <condition_variable>
#include <mutex>
#include <string>

// The display devices of an X server. X has no mirror display drivers, so the list is empty
// and every device operation fails.
class XDisplayDevices : public DisplayDevices
{
public:
  explicit XDisplayDevices(const std::string &displayName = std::string());
  virtual ~XDisplayDevices();

  bool enumDevice(unsigned int index, Device *device) override;
  bool openSettings(const wchar_t *service, const wchar_t *subKey) override;
  bool setAttachToDesktop(uint32_t value) override;
  void closeSettings() override;
  int changeDisplaySettings(const wchar_t *deviceName, const Mode *mode,
                           bool updateRegistry) override;
  bool createDeviceContext(const wchar_t *deviceName) override;
  void releaseDeviceContext() override;
  int mapBuffers(void **changeBuffer, void **screenBits) override;
  int unmapBuffers(void *changeBuffer, void *screenBits) override;
  Rect virtualScreen() override;
  bool waitForDisplayChange() override;
  void interruptWait() override;

private:
  std::string m_displayName;
  std::mutex m_mutex;
  std::condition_variable m_condition;
  bool m_interrupted;
};

#endif
