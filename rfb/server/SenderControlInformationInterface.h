#ifndef RFB_SERVER_SENDERCONTROLINFORMATIONINTERFACE_H
#define RFB_SERVER_SENDERCONTROLINFORMATIONINTERFACE_H

#include "rfb/common/Rect.h"

// What an update sender asks of its client (from the sender's thread).
class SenderControlInformationInterface
{
public:
  virtual ~SenderControlInformationInterface() {}
  // The client's current view port in frame-buffer coordinates.
  virtual Rect viewPortSnapshot() = 0;
  // The sender could not go on: the connection is to be closed so that the viewer learns of
  // it instead of waiting for updates that never come.
  virtual void onSenderFailed() = 0;
};

#endif
