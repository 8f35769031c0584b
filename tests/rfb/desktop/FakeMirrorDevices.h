/*
 * Stands in for a mirror display driver. A client finds the device through enumDevice, goes
 * through settings, mode changes and a device context, and gets from mapBuffers pointers straight
 * into the vectors the test writes with writeRecord, setCounter and bits. The call log and the two
 * wait flags share m_mutex, so a thread may block in waitForDisplayChange while another records
 * calls. The change records and screen bits are not covered by that mutex; their users need a lock
 * of their own.
 */
#ifndef TESTS_RFB_DESKTOP_FAKEMIRRORDEVICES_H
#define TESTS_RFB_DESKTOP_FAKEMIRRORDEVICES_H

#include "rfb/desktop/DisplayDevices.h"
#include "rfb/desktop/MirrorChangeBuffer.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// A display-device list with a mirror driver in it, whose change buffer and screen bits live
// in memory that the test writes. Every device operation is recorded; steps can be made to fail.
class FakeMirrorDevices : public DisplayDevices
{
public:
  FakeMirrorDevices(int width, int height)
    : m_width(width),
      m_height(height),
      m_changes(MirrorChangeBuffer::BUFFER_SIZE, 0),
      m_bits(static_cast<size_t>(width) * height, 0)
  {
    // The ordinary adapter must stay first and the mirror second: enumDevice hides the mirror by
    // cutting the count to 1 when hasMirror is false.
    m_devices.push_back({L"\\\\.\\DISPLAY1", L"Virtual Display Adapter",
                         L"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{1}\\0000"});
    m_devices.push_back({L"\\\\.\\DISPLAYV1", L"Mirage Driver",
                         L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\dfmirage\\Device0"});
  }

  bool hasMirror = true;
  bool failSettings = false;
  int firstChangeResult = 0;
  int mapResult = 1;

  bool enumDevice(unsigned int index, Device *device) override
  {
    const size_t count = hasMirror ? m_devices.size() : 1;
    if (index >= count) {
      return false;
    }
    *device = m_devices[index];
    return true;
  }
  bool openSettings(const wchar_t *service, const wchar_t *subKey) override
  {
    record(std::wstring(L"open ") + service + L"\\" + subKey);
    return !failSettings;
  }
  bool setAttachToDesktop(uint32_t value) override
  {
    record(L"Attach.ToDesktop=" + std::to_wstring(value));
    return true;
  }
  void closeSettings() override { record(L"close"); }
  int changeDisplaySettings(const wchar_t *deviceName, const Mode *mode,
                            bool updateRegistry) override
  {
    record(std::wstring(L"change ") + deviceName + L" " + std::to_wstring(mode->width) + L"x" +
           std::to_wstring(mode->height) + L"x" + std::to_wstring(mode->bitsPerPixel) +
           (updateRegistry ? L" registry" : L""));
    // firstChangeResult applies only to a change that updates the registry. A change without that
    // flag reports 0, so a test can fail the attach and still see the detach go through.
    return updateRegistry ? firstChangeResult : 0;
  }
  bool createDeviceContext(const wchar_t *deviceName) override
  {
    record(L"dc");
    return true;
  }
  void releaseDeviceContext() override { record(L"release dc"); }
  int mapBuffers(void **changeBuffer, void **screenBits) override
  {
    record(L"map");
    *changeBuffer = m_changes.data();
    *screenBits = m_bits.data();
    // Both pointers are filled in even when mapResult is set to a failure value, so the result
    // alone tells the caller whether the mapping holds.
    return mapResult;
  }
  int unmapBuffers(void *changeBuffer, void *screenBits) override
  {
    record(L"unmap");
    return changeBuffer == m_changes.data() && screenBits == m_bits.data() ? 1 : 0;
  }
  Rect virtualScreen() override { return Rect(0, 0, m_width, m_height); }
  bool waitForDisplayChange() override
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The flags outlive the notification: an interrupt or display change that comes before the
    // wait begins ends that wait at once instead of being lost.
    m_condition.wait(lock, [this] { return m_interrupted || m_displayChanged; });
    // If both flags are set, the display change wins and the result is true; both are then
    // cleared, so one wait uses up both events.
    const bool changed = m_displayChanged;
    m_interrupted = false;
    m_displayChanged = false;
    return changed;
  }
  void interruptWait() override
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_interrupted = true;
    m_condition.notify_all();
  }

  // The display settings change (a monitor added, a resolution changed).
  void changeDisplay()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_displayChanged = true;
    m_condition.notify_all();
  }

  // What the driver writes; the caller holds the lock the reader reads under.
  void writeRecord(int index, int left, int top, int right, int bottom)
  {
    // The index is not checked, so it must stay below the ring's record count or the copy runs
    // past the buffer.
    const int32_t edges[4] = {left, top, right, bottom};
    std::memcpy(m_changes.data() + MirrorChangeBuffer::RECORDS_OFFSET +
                    index * MirrorChangeBuffer::RECORD_SIZE + MirrorChangeBuffer::RECT_OFFSET,
                edges, sizeof(edges));
  }
  void setCounter(int32_t counter) { std::memcpy(m_changes.data(), &counter, sizeof(counter)); }
  const uint8_t *changes() const { return m_changes.data(); }
  uint32_t *bits() { return m_bits.data(); }

  std::vector<std::wstring> calls()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  void clearCalls()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
  }

private:
  // Takes m_mutex, which is not recursive, so it must not be called with that mutex held.
  void record(const std::wstring &call)
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
  }

  int m_width;
  int m_height;
  std::vector<Device> m_devices;
  std::vector<uint8_t> m_changes;
  std::vector<uint32_t> m_bits;
  std::mutex m_mutex;
  std::condition_variable m_condition;
  bool m_interrupted = false;
  bool m_displayChanged = false;
  std::vector<std::wstring> m_calls;
};

#endif
