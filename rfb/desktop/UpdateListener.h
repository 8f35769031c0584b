#ifndef RFB_DESKTOP_UPDATE_LISTENER_H
#define RFB_DESKTOP_UPDATE_LISTENER_H

// Woken by detectors and drivers (from their own threads) when they have put something into
// the update keeper.
class UpdateListener
{
public:
  virtual ~UpdateListener() {}
  virtual void onScreenChanged() = 0;
};

#endif
