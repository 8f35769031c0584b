/*
 * Builds a new DesktopWinImpl per call, joining the caller's listeners and log with the display
 * name stored when the factory was made.
 */
#include "ApplicationDesktopFactory.h"

#include "DesktopWinImpl.h"

Desktop *ApplicationDesktopFactory::makeDesktop(ClipboardListener *clipboardListener,
                                                UpdateSendingListener *updateSendingListener,
                                                AbnormDeskTermListener *abnormDeskTermListener,
                                                LogWriter *log)
{
  return new DesktopWinImpl(clipboardListener, updateSendingListener, abnormDeskTermListener,
                            log, m_displayName);
}
