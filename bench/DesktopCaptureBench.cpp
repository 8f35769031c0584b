// Cost of bringing one change of a 1920x1080 screen into the desktop frame buffer: a memcpy of
// the changed area, bare XShmGetImage of it (one per rectangle, each awaited, and one of the
// rectangles' bounds; the better of the two is what a grabber that knew the change could do),
// and the desktop's own path (damage event, grab by the capture thread, filter into the
// desktop frame buffer, extract) until the desktop's updates hold every changed rectangle.
// The drawing client's own cost (fill plus XSync) is measured too and taken off the desktop
// path. Prints a table of medians over the runs.

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include "platform/PrivateXServer.h"
#include "platform/XConnection.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/Logger.h"
#include "rfb/common/Region.h"
#include "rfb/desktop/UpdateHandlerImpl.h"
#include "rfb/desktop/Win32ScreenDriverFactory.h"

namespace {

typedef std::chrono::steady_clock Clock;

double micros(Clock::time_point a, Clock::time_point b)
{
  return std::chrono::duration<double, std::micro>(b - a).count();
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

class QuietLogger : public Logger
{
public:
  void print(int, const wchar_t *) override {}
  bool acceptsLevel(int) override { return false; }
};

class WaitingListener : public UpdateListener
{
public:
  void onScreenChanged() override
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed = true;
    m_condition.notify_all();
  }
  void wait()
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_condition.wait_for(lock, std::chrono::seconds(5), [this] { return m_changed; });
    m_changed = false;
  }
  void reset()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed = false;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_condition;
  bool m_changed = false;
};

struct Load
{
  const char *name;
  std::vector<Rect> rects;
  // All rectangles filled by one request (X then damages their bounds) or one request each.
  bool oneRequest;
};

std::vector<Rect> scattered(int n, int side)
{
  std::vector<Rect> rects;
  for (int i = 0; i < n; i++) {
    const int x = (i * 397) % (1920 - side);
    const int y = (i * 211) % (1080 - side);
    rects.push_back(Rect(x, y, x + side, y + side));
  }
  return rects;
}

} // namespace

int main()
{
  PrivateXServer server;
  const std::string error = server.start("1920x1080x24");
  if (!error.empty()) {
    fprintf(stderr, "Xvfb: %s\n", error.c_str());
    return 1;
  }
  const int runs = 30;
  const std::vector<Load> loads = {
    {"full frame", {Rect(0, 0, 1920, 1080)}, true},
    {"one 64x64", {Rect(500, 300, 564, 364)}, true},
    {"20 scattered 64x64", scattered(20, 64), true},
    {"20 64x64, 20 fills", scattered(20, 64), false},
    {"400x300 window", {Rect(700, 400, 1100, 700)}, true},
  };

  XConnection drawer(server.name());
  xcb_connection_t *dc = drawer.get();
  const xcb_window_t root = drawer.screen()->root;
  const xcb_gcontext_t gc = xcb_generate_id(dc);
  xcb_create_gc(dc, gc, root, 0, nullptr);
  auto fill = [&](const Load &load, uint32_t colour) {
    xcb_change_gc(dc, gc, XCB_GC_FOREGROUND, &colour);
    std::vector<xcb_rectangle_t> xr;
    for (const Rect &r : load.rects) {
      xr.push_back({static_cast<int16_t>(r.left), static_cast<int16_t>(r.top),
                    static_cast<uint16_t>(r.getWidth()), static_cast<uint16_t>(r.getHeight())});
    }
    if (load.oneRequest) {
      xcb_poly_fill_rectangle(dc, root, gc, static_cast<uint32_t>(xr.size()), xr.data());
    } else {
      for (const xcb_rectangle_t &r : xr) {
        xcb_poly_fill_rectangle(dc, root, gc, 1, &r);
      }
    }
    free(xcb_get_input_focus_reply(dc, xcb_get_input_focus(dc), nullptr));
  };

  // Bare XShmGetImage into a segment of its own.
  XConnection grabberConnection(server.name());
  xcb_connection_t *gcn = grabberConnection.get();
  const size_t bytes = 1920u * 1080u * 4u;
  const int shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  void *segmentMemory = shmat(shmId, nullptr, SHM_RDONLY);
  const xcb_shm_seg_t segment = xcb_generate_id(gcn);
  free(xcb_request_check(gcn, xcb_shm_attach_checked(gcn, segment, static_cast<uint32_t>(shmId), 0)));
  shmctl(shmId, IPC_RMID, nullptr);

  std::vector<uint8_t> source(bytes, 0x5A), target(bytes);

  QuietLogger logger;
  LogWriter log(&logger);
  WaitingListener listener;
  Win32ScreenDriverFactory factory(server.name());
  UpdateHandlerImpl handler(&listener, &factory, &log);
  UpdateContainer initial;
  handler.extract(&initial);

  auto bareGrab = [&](const Rect &r) {
    free(xcb_shm_get_image_reply(
      gcn,
      xcb_shm_get_image(gcn, root, static_cast<int16_t>(r.left), static_cast<int16_t>(r.top),
                        static_cast<uint16_t>(r.getWidth()), static_cast<uint16_t>(r.getHeight()),
                        ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
      nullptr));
  };

  // Waits for the desktop's updates until they hold every rectangle of the load (a detector may
  // report the first rectangles of several requests before the last are drawn).
  auto takeWhole = [&](const Load &load) {
    Region missing;
    for (const Rect &r : load.rects) {
      missing.addRect(&r);
    }
    for (int round = 0; round < 50 && !missing.isEmpty(); round++) {
      listener.wait();
      UpdateContainer out;
      handler.extract(&out);
      missing.subtract(&out.changedRegion);
    }
  };

  printf("%-20s %12s %12s %12s %12s %12s %12s\n", "change (1080p)", "memcpy us", "XShmGet us",
         "bounds us", "fill+sync us", "desktop us", "desktop-fill");
  for (const Load &load : loads) {
    std::vector<double> copy, grab, boundsGrab, draw, path;
    Region all;
    for (const Rect &r : load.rects) {
      all.addRect(&r);
    }
    const Rect bounds = all.getBounds();
    for (int run = 0; run < runs; run++) {
      auto t0 = Clock::now();
      for (const Rect &r : load.rects) {
        for (int y = r.top; y < r.bottom; y++) {
          memcpy(&target[(static_cast<size_t>(y) * 1920 + r.left) * 4],
                 &source[(static_cast<size_t>(y) * 1920 + r.left) * 4],
                 static_cast<size_t>(r.getWidth()) * 4);
        }
      }
      copy.push_back(micros(t0, Clock::now()));

      t0 = Clock::now();
      for (const Rect &r : load.rects) {
        bareGrab(r);
      }
      grab.push_back(micros(t0, Clock::now()));

      t0 = Clock::now();
      bareGrab(bounds);
      boundsGrab.push_back(micros(t0, Clock::now()));

      // The drawing alone (the handler sees it too; its work is drained below).
      t0 = Clock::now();
      fill(load, 0x00101010u * static_cast<uint32_t>(run % 13 + 1));
      draw.push_back(micros(t0, Clock::now()));
      takeWhole(load);

      // The whole path: draw, damage, capture thread grab, filter, extract.
      listener.reset();
      t0 = Clock::now();
      fill(load, 0x00808080u + static_cast<uint32_t>(run));
      takeWhole(load);
      path.push_back(micros(t0, Clock::now()));
    }
    const double d = median(draw);
    const double p = median(path);
    printf("%-20s %12.0f %12.0f %12.0f %12.0f %12.0f %12.0f\n", load.name, median(copy),
           median(grab), median(boundsGrab), d, p, p - d);
  }
  (void)segmentMemory;
  return 0;
}
