#ifndef MSGBOX_H
#define MSGBOX_H

// The client shares its message box with the setup tools (which may not use this library);
// it lives in setup/common.
#include "setup/common/MsgBox.h"

#endif
