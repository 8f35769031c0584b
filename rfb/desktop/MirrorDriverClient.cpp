/*
 * Brings the mirror driver up in four steps, finding the device, opening its settings, attaching
 * it to the desktop and mapping its buffers, and only then starts the thread that waits for
 * display changes. Each completed step sets a flag or pointer, and the teardown reads these to
 * undo just what was done, in reverse order. The same teardown serves a failed construction and
 * the destructor. The thread shares one atomic flag with callers; it is set at a display change
 * and not cleared, so a new client is needed to start afresh.
 */
#include "MirrorDriverClient.h"

#include "rfb/common/Exception.h"

const wchar_t *const MirrorDriverClient::DRIVER_STRING = L"Mirage Driver";
const wchar_t *const MirrorDriverClient::SERVICE_NAME = L"dfmirage";
const wchar_t *const MirrorDriverClient::SERVICES_KEY =
    L"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\System\\CurrentControlSet\\Services";

namespace {
void throwFormatted(const wchar_t *format, int value)
{
  StringStorage message;
  message.format(format, value);
  throw Exception(message.getString());
}
} // namespace

MirrorDriverClient::MirrorDriverClient(DisplayDevices *devices, LogWriter *log)
  : m_devices(devices),
    m_deviceIndex(0),
    m_isSettingsOpen(false),
    m_isDriverAttached(false),
    m_isDriverLoaded(false),
    m_isDriverConnected(false),
    m_changeBuffer(nullptr),
    m_screenBits(nullptr),
    m_isDisplayChanged(false),
    m_log(log)
{
  // A constructor that throws gets no destructor call, so the steps already done must be undone
  // here before the exception goes on.
  try {
    findDevice();
    openSettings();
    load();
    connect();
  } catch (...) {
    release();
    throw;
  }
  resume();
  // Returns only once execute has begun, which signals this event first.
  m_initEvent.waitForEvent();
}

MirrorDriverClient::~MirrorDriverClient()
{
  // The thread uses the devices, so it must have ended before release gives them up.
  terminate();
  wait();
  release();
}

StringStorage MirrorDriverClient::settingsSubKey(const StringStorage &registryKey)
{
  StringStorage upper(registryKey);
  upper.toUpperCase();
  const wchar_t *found = upper.find(L"\\DEVICE");
  // The match is seven characters long, so found[7] is the character after "\DEVICE"; a key that
  // ends there falls back to DEVICE0 as well.
  if (found == nullptr || found[7] == L'\0') {
    return StringStorage(L"DEVICE0");
  }
  // The added one skips the backslash, and the end index is inclusive: a key ending in "\Device1"
  // gives the seven characters "DEVICE1".
  const size_t start = static_cast<size_t>(found - upper.getString()) + 1;
  StringStorage subKey;
  upper.getSubstring(&subKey, start, start + 6);
  return subKey;
}

void MirrorDriverClient::findDevice()
{
  m_log->info(L"Searching for %s ...", DRIVER_STRING);
  DisplayDevices::Device device;
  for (unsigned int index = 0; m_devices->enumDevice(index, &device); index++) {
    m_log->debug(L"Found: %s", device.description.getString());
    m_log->debug(L"RegKey: %s", device.registryKey.getString());
    if (device.description.isEqualTo(DRIVER_STRING)) {
      m_log->info(L"%s is found", DRIVER_STRING);
      m_device = device;
      m_deviceIndex = index;
      return;
    }
  }
  StringStorage message;
  message.format(L"Can't find %s!", DRIVER_STRING);
  throw Exception(message.getString());
}

void MirrorDriverClient::openSettings()
{
  StringStorage subKey = settingsSubKey(m_device.registryKey);
  m_log->debug(L"Opening registry key %s\\%s\\%s", SERVICES_KEY, SERVICE_NAME,
               subKey.getString());
  if (!m_devices->openSettings(SERVICE_NAME, subKey.getString())) {
    throw Exception(L"Can't open registry for the mirror driver");
  }
  m_isSettingsOpen = true;
}

void MirrorDriverClient::load()
{
  m_log->info(L"Loading mirror driver...");
  m_pixelFormat.initDefault();
  // The rectangle is kept as a member because unload uses its left and top again when detaching.
  m_screenRect = m_devices->virtualScreen();
  m_dimension = Dimension(&m_screenRect);
  if (!m_devices->setAttachToDesktop(1)) {
    throw Exception(L"Can't set the Attach.ToDesktop.");
  }
  // Set before the display changes below, so that if one of them fails, unload still takes the
  // attach value back.
  m_isDriverAttached = true;
  // The mode spans the whole virtual screen at 32 bits per pixel, which gives the rows of width *
  // 4 bytes that readers of the screen bits count on.
  DisplayDevices::Mode mode = {m_screenRect.left, m_screenRect.top, m_dimension.width,
                               m_dimension.height, 32};
  m_log->info(L"commitDisplayChanges(1): \"%s\"", m_device.name.getString());
  int result = m_devices->changeDisplaySettings(m_device.name.getString(), &mode, true);
  // Only negative codes are failures here; zero and positive results go on.
  if (result < 0) {
    throwFormatted(L"1st ChangeDisplaySettingsEx() failed with code %d", result);
  }
  m_log->info(L"CommitDisplayChanges(2): \"%s\"", m_device.name.getString());
  result = m_devices->changeDisplaySettings(m_device.name.getString(), &mode, false);
  if (result < 0) {
    throwFormatted(L"2nd ChangeDisplaySettingsEx() failed with code %d", result);
  }
  m_log->info(L"ChangeDisplaySettingsEx() was successfull");
  if (!m_devices->createDeviceContext(m_device.name.getString())) {
    throw Exception(L"Can't create device context on mirror driver");
  }
  m_isDriverLoaded = true;
  m_log->info(L"Device context is created");
  m_log->info(L"Mirror driver is now loaded");
}

void MirrorDriverClient::connect()
{
  m_log->info(L"Try to connect to the mirror driver.");
  void *changeBuffer = nullptr;
  void *screenBits = nullptr;
  const int result = m_devices->mapBuffers(&changeBuffer, &screenBits);
  // Zero is a failure too, unlike the display-settings results. The members are set only after
  // this check, so a failed mapping leaves both pointers null and disconnect has nothing to unmap.
  if (result < 1) {
    throwFormatted(L"Can't set a connection for the mirror driver: ExtEscape() failed with %d",
                   result);
  }
  m_changeBuffer = changeBuffer;
  m_screenBits = screenBits;
  m_isDriverConnected = true;
}

void MirrorDriverClient::disconnect()
{
  if (!m_isDriverConnected) {
    return;
  }
  m_log->info(L"Try to disconnect the mirror driver.");
  const int result = m_devices->unmapBuffers(m_changeBuffer, m_screenBits);
  if (result < 1) {
    m_log->error(L"Can't unmap buffer: error code = %d", result);
  }
  // Cleared even when unmapping failed: the getters then return null and a second call does
  // nothing.
  m_changeBuffer = nullptr;
  m_screenBits = nullptr;
  m_isDriverConnected = false;
}

void MirrorDriverClient::unload()
{
  // The device context is given up before the device it was created on is detached.
  if (m_isDriverLoaded) {
    m_devices->releaseDeviceContext();
    m_log->info(L"The mirror driver device context released");
    m_isDriverLoaded = false;
  }
  if (m_isDriverAttached) {
    m_log->info(L"Unloading mirror driver...");
    m_isDriverAttached = false;
    // A mode of zero width and height is how Windows is asked to take a display off the desktop.
    DisplayDevices::Mode mode = {m_screenRect.left, m_screenRect.top, 0, 0, 32};
    const bool valueSet = m_devices->setAttachToDesktop(0);
    // Runs even if the attach value could not be set, so one failure does not prevent the other
    // half of the detaching; the results are judged afterwards.
    const int result = m_devices->changeDisplaySettings(m_device.name.getString(), &mode, false);
    if (!valueSet) {
      m_log->warning(L"Failed to unload the mirror driver: %s", L"Can't set the Attach.ToDesktop.");
    } else if (result < 0) {
      m_log->warning(L"Failed to unload the mirror driver: %s",
                     L"ChangeDisplaySettingsEx() failed");
    } else {
      m_log->info(L"Mirror driver is unloaded");
    }
  }
}

void MirrorDriverClient::release()
{
  // Runs in the destructor and while another exception is being handled, so an Exception is logged
  // instead of passed on. The settings are closed last, after unload has written the attach value.
  try {
    disconnect();
    unload();
    if (m_isSettingsOpen) {
      m_devices->closeSettings();
      m_isSettingsOpen = false;
    }
  } catch (const Exception &e) {
    m_log->error(L"An error occured during the mirror driver deinitialization: %s",
                 e.getMessage());
  }
}

void MirrorDriverClient::wakeForStop()
{
  // Ends the wait in execute, so that its loop gets to test the stop request.
  m_devices->interruptWait();
}

void MirrorDriverClient::execute()
{
  m_initEvent.notify();
  while (!stopRequested()) {
    // A false return, as after an interrupted wait, just leads back to the stop test.
    if (m_devices->waitForDisplayChange()) {
      m_log->debug(L"Display changing detecting");
      m_isDisplayChanged.store(true);
    }
  }
}
