#ifndef RFB_DESKTOP_MIRROR_SCREEN_DRIVER_H
#define RFB_DESKTOP_MIRROR_SCREEN_DRIVER_H

#include "rfb/common/FrameBuffer.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/WindowsEvent.h"

#include "DisplayDevices.h"
#include "MirrorDriverClient.h"
#include "UpdateDetector.h"

#include <atomic>
#include <memory>

// Reads the screen and its change records from the mirror display driver. Its thread reads
// the new change records every 40 ms under the frame-buffer lock. A change counter outside
// the record ring is logged and stops the reading, and the screen then counts as changed, so
// the update handler builds a new client (adoptScreenFormat) and reading starts afresh.
class MirrorScreenDriver : public UpdateDetector
{
public:
  static const unsigned int READ_INTERVAL_MS = 40;

  // Throws Exception when the client cannot be made. Nothing passed in is owned.
  MirrorScreenDriver(UpdateKeeper *updateKeeper, UpdateListener *updateListener,
                     LocalMutex *frameBufferLock, LogWriter *log, DisplayDevices *devices);
  virtual ~MirrorScreenDriver();

  void start();
  void stop();

  Dimension getScreenDimension();
  FrameBuffer *getScreenBuffer();
  // Copies the area (null: all) of the screen bits into the frame buffer; false when the
  // driver gave no screen bits.
  bool grab(const Rect *rect = nullptr);
  // Throw Exception when no client exists.
  bool getPropertiesChanged();
  bool getScreenSizeChanged();
  // Replaces the client and reshapes the frame buffer; reading starts from record 0.
  bool applyNewScreenProperties();

protected:
  void execute() override;
  void wakeForStop() override;

private:
  void requireClient() const;

  std::unique_ptr<MirrorDriverClient> m_client;
  int m_readIndex;
  std::atomic<bool> m_changesBroken;
  FrameBuffer m_driverFrameBuffer;
  LocalMutex *m_frameBufferLock;
  WindowsEvent m_sleepTimer;
  LogWriter *m_log;
  DisplayDevices *m_devices;
};

#endif
