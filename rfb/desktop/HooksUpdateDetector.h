#ifndef RFB_DESKTOP_HOOKS_UPDATE_DETECTOR_H
#define RFB_DESKTOP_HOOKS_UPDATE_DETECTOR_H

#include "rfb/common/LogWriter.h"
#include "rfb/common/WindowsEvent.h"

#include "HookLibraryLoader.h"
#include "HookUpdateTimer.h"
#include "UpdateDetector.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class XConnection;

// Takes the changed areas that the hook library reports. The library is given an X window of
// this detector's own and sends it client messages of type "CRX.HOOK.MESSAGE.CODE": the first
// data word holds left (high 16 bits) and top, the second right and bottom, each a signed
// 16-bit screen coordinate. Without the library the detector ends as soon as it starts.
class HooksUpdateDetector : public UpdateDetector
{
public:
  static const char *const HOOK_MESSAGE_NAME;
  static const unsigned int HOOK_RETRY_MS = 5000;

  // The library is looked for under the given name (by default the loader's).
  HooksUpdateDetector(UpdateKeeper *updateKeeper, UpdateListener *updateListener, LogWriter *log,
                      const std::string &displayName = std::string(),
                      const char *libraryName = HookLibraryLoader::LIBRARY_NAME);
  virtual ~HooksUpdateDetector();

  bool isLibraryLoaded() const { return m_hookLoader != nullptr; }
  // The rectangle of a hook message (empty when right <= left or bottom <= top).
  static Rect decodeHookMessage(uint32_t first, uint32_t second);

protected:
  void execute() override;
  void wakeForStop() override;

private:
  void installHooks();
  void readMessages(XConnection *connection, uint32_t hookAtom);

  WindowsEvent m_initWaiter;
  std::unique_ptr<HookLibraryLoader> m_hookLoader;
  std::atomic<uint32_t> m_targetWindow;
  HookUpdateTimer m_updateTimer;
  LogWriter *m_log;
  std::string m_displayName;
};

#endif
