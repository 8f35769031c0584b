#ifndef RFB_DESKTOP_STANDINUSERINPUT_H
#define RFB_DESKTOP_STANDINUSERINPUT_H

#include <string>

#include "rfb/common/LogWriter.h"
#include "rfb/server/ServerListeners.h"

#include "UserInput.h"

// Answers the geometric queries over X (each call on a connection of the calling thread's own)
// and drops peers' input and clipboard texts. Stands in until the XTest input and the X
// clipboard take its place.
class StandInUserInput : public UserInput
{
public:
  StandInUserInput(const std::string &displayName, ClipboardListener *clipboardListener,
                   bool allowCtrlAltDel, LogWriter *log);

  void setClipboardText(const StringStorage *text) override;
  void setMouseEvent(const Point *position, uint8_t buttonMask) override;
  void setKeyboardEvent(uint32_t keySym, bool down) override;

  void currentUserAndDesktop(StringStorage *desktopName, StringStorage *userName) override;
  void getPrimaryDisplayCoords(Rect *out) override;
  void displayRect(Rect *out, uint8_t number) override;
  void toScreenRect(Rect *rect) override;
  void windowRect(uint32_t window, Rect *out) override;
  uint32_t findWindowByName(const StringStorage *name) override;
  void applicationRegion(unsigned int processId, Region *out) override;

private:
  std::string m_displayName;
  LogWriter *m_log;
};

#endif
