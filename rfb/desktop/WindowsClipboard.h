#ifndef RFB_DESKTOP_WINDOWSCLIPBOARD_H
#define RFB_DESKTOP_WINDOWSCLIPBOARD_H

#include <atomic>
#include <memory>
#include <string>

#include "rfb/common/GuiThread.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/StringStorage.h"
#include "rfb/common/WindowsEvent.h"
#include "rfb/server/ServerListeners.h"

// The local clipboard (the X CLIPBOARD selection), watched and written from a thread of its
// own with its own X connection and an unmapped window.
//
// Watching: XFixes tells when the selection's owner changes; the text of another owner is read
// (UTF8_STRING, else STRING as Latin-1; at once or in INCR chunks) and passed to the listener
// on the clipboard's thread. A text larger than 4 MiB is dropped without being allocated.
// Writing: the clipboard owns the selection and answers TARGETS, UTF8_STRING and STRING (large
// texts in INCR chunks); the text it set comes back to the listener like any local change.
// When the clipboard ends while it owns the selection, a running clipboard manager is asked to
// keep the text (SAVE_TARGETS on CLIPBOARD_MANAGER). Line ends are kept as they are. Texts are
// never logged.
//
// A lost X connection ends the thread: it is logged as an error and hasFailed() becomes true.
class WindowsClipboard : public GuiThread
{
public:
  // Starts the thread and waits until it watches the selection. Throws Exception when the
  // X server cannot be used. An empty display name means $DISPLAY.
  WindowsClipboard(ClipboardListener *clipboardListener, LogWriter *log,
                   const std::string &displayName = std::string());
  ~WindowsClipboard() override;

  // Puts the text on the clipboard (any thread).
  void writeToClipBoard(const StringStorage *text);
  // The last text the clipboard read or set (empty when none).
  void readFromClipBoard(StringStorage *out);

  bool hasFailed() const { return m_failed.load(); }
  // The largest buffer ever held for a text being read (test hook).
  size_t largestReadBuffer() const { return m_largestReadBuffer.load(); }

protected:
  void execute() override;
  void wakeForStop() override;

private:
  struct Session;

  ClipboardListener *m_listener;
  LogWriter *m_log;
  std::string m_displayName;
  int m_wakeFd;
  WindowsEvent m_ready;
  std::atomic<bool> m_started;
  std::atomic<bool> m_failed;
  std::atomic<size_t> m_largestReadBuffer;
  StringStorage m_startError;

  // Guard the text to set and the last text known.
  LocalMutex m_lock;
  bool m_hasPending;
  StringStorage m_pending;
  StringStorage m_lastText;
};

#endif
