#ifndef RFB_DESKTOP_UPDATEHANDLERIMPL_H
#define RFB_DESKTOP_UPDATEHANDLERIMPL_H

#include <functional>

#include "rfb/common/LogWriter.h"
#include "rfb/server/UpdateKeeper.h"

#include "GrabOptimizator.h"
#include "ScreenDriver.h"
#include "ScreenDriverFactory.h"
#include "UpdateHandler.h"
#include "UpdateListener.h"
#include "UpdateRegionFilter.h"

// The update handler of the desktop: its screen driver and detectors fill the keeper from their
// threads; extract() (desktop thread) takes what they queued, filters it against the desktop
// frame buffer, follows changes of the screen's size and format and captures a new cursor.
class UpdateHandlerImpl : public UpdateHandler, public UpdateListener
{
public:
  // Waits between attempts to adopt a new screen format (tests make it instant).
  typedef std::function<void(unsigned int ms)> Sleeper;

  // Makes the driver and starts its detection; the whole screen is queued as changed.
  // Throws what the factory or the driver throws.
  UpdateHandlerImpl(UpdateListener *externalUpdateListener, ScreenDriverFactory *factory,
                    LogWriter *log, Sleeper sleeper = nullptr,
                    GrabOptimizator::Clock clock = &GrabOptimizator::monotonicMicroseconds);
  ~UpdateHandlerImpl() override;

  void extract(UpdateContainer *out) override;
  void setFullUpdateRequested(const Region *region) override;
  bool checkForUpdates(const Region *region) override;
  void setExcludedRegion(const Region *region) override;

  // UpdateListener: a detector or driver queued something.
  void onScreenChanged() override;

  virtual void reinitScreenBuffer();
  virtual void stopChangeDetection();

  ScreenDriver *driver() { return m_driver; }

private:
  void applyNewScreenProperties(UpdateContainer *out);

  UpdateKeeper m_updateKeeper;
  ScreenDriver *m_driver;
  UpdateRegionFilter *m_filter;
  UpdateListener *m_externalUpdateListener;
  Rect m_absoluteRect;
  LogWriter *m_log;
  bool m_fullUpdateRequested;
  Sleeper m_sleeper;
};

#endif
