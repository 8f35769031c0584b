#ifndef RFB_COMMON_QT_WINCLIPBOARD_H
#define RFB_COMMON_QT_WINCLIPBOARD_H

#include "rfb/common/StringStorage.h"

#include <QString>

// The system clipboard's text, over QClipboard. GUI thread only. Text placed here is taken
// off the clipboard again when this object goes, unless someone has replaced it since.
class WinClipboard
{
public:
  WinClipboard();
  virtual ~WinClipboard();

  bool setString(const StringStorage *text);
  // False when the clipboard holds no text.
  bool getString(StringStorage *text) const;

private:
  WinClipboard(const WinClipboard &) = delete;
  WinClipboard &operator=(const WinClipboard &) = delete;

  // The text placed on the clipboard, while it may still be there.
  QString m_placed;
  bool m_holdsText;
};

#endif
