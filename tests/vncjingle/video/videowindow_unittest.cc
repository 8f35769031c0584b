#include "vncjingle/videowindow.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/PrivateXServer.h"
#include "support/RequirePeer.h"
#include "vncjingle/gdivideorenderer.h"

namespace {

const auto kPatience = std::chrono::seconds(30);

// A picture in the frame layout, with a stride wider than its rows; the
// padding holds a colour that must never show.
struct Picture {
  Picture(int w, int h, int padding = 16) : width(w), height(h), stride((w + padding) * 4) {
    bytes.assign(static_cast<size_t>(stride) * h, 0xab);
  }
  void Set(int x, int y, uint32_t rgb) {
    uint8_t* p = &bytes[static_cast<size_t>(y) * stride + x * 4];
    p[0] = rgb & 0xff;
    p[1] = (rgb >> 8) & 0xff;
    p[2] = (rgb >> 16) & 0xff;
    p[3] = 0;
  }
  void Fill(uint32_t rgb) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) Set(x, y, rgb);
  }
  cricket::VideoFrame Frame() const {
    cricket::VideoFrame f;
    f.data = bytes.data();
    f.size = bytes.size();
    f.width = width;
    f.height = height;
    f.stride = stride;
    return f;
  }
  int width, height, stride;
  std::vector<uint8_t> bytes;
};

const uint32_t kBars[8] = {0xffffff, 0xffff00, 0x00ffff, 0x00ff00,
                           0xff00ff, 0xff0000, 0x0000ff, 0x000000};

// Eight bars; the lower half has them in the reverse order, so that rows
// turned upside down show.
uint32_t BarColour(int bar, bool lower) { return kBars[lower ? 7 - bar : bar]; }

Picture ColourBars(int w, int h) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.Set(x, y, BarColour(x * 8 / w, y >= h / 2));
  return p;
}

// Points reported by the mouse callback, with the thread that reported them.
struct PointLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int, int>> points;
  std::thread::id thread;
};
PointLog g_points;

void RecordPoint(int x, int y) {
  std::lock_guard<std::mutex> lock(g_points.mutex);
  g_points.points.emplace_back(x, y);
  g_points.thread = std::this_thread::get_id();
  g_points.changed.notify_all();
}

// Stands in for the media engine: a thread that keeps delivering frames, a
// new picture each time, to the attached renderer and counts the outcomes.
// Detaching waits for a delivery in progress, as the engine's does.
class MediaThread {
 public:
  explicit MediaThread(cricket::VideoRenderer* renderer)
      : renderer_(renderer), thread_([this] { Run(); }) {}
  ~MediaThread() {
    stop_ = true;
    thread_.join();
  }

  void Detach() {
    std::lock_guard<std::mutex> lock(renderer_mutex_);
    renderer_ = nullptr;
  }

  // Waits until |count| more frames have been shown (or refused).
  bool WaitMore(bool shown, int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    int& n = shown ? shown_ : refused_;
    const int target = n + count;
    return changed_.wait_for(lock, kPatience, [&] { return n >= target; });
  }

 private:
  void Run() {
    Picture picture(320, 240);
    for (uint32_t n = 0; !stop_.load(); ++n) {
      picture.Fill(n * 0x010203);
      const cricket::VideoFrame frame = picture.Frame();
      bool ok;
      {
        std::lock_guard<std::mutex> lock(renderer_mutex_);
        ok = renderer_ && renderer_->RenderFrame(&frame);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      ++(ok ? shown_ : refused_);
      changed_.notify_all();
    }
  }

  std::mutex renderer_mutex_;
  cricket::VideoRenderer* renderer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int shown_ = 0;
  int refused_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class VideoWindowTest : public ::testing::Test {
 protected:
  ~VideoWindowTest() override {
    if (conn_) xcb_disconnect(conn_);
  }

  // An X server of the test's own, and a connection to it.
  bool StartServer(const std::vector<std::string>& extra = {},
                   const std::string& screen = "1024x768x24") {
    if (!server_.start(screen, extra).empty()) return false;
    conn_ = xcb_connect(server_.name().c_str(), nullptr);
    if (xcb_connection_has_error(conn_)) return false;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    return true;
  }

  // A shown top-level window that plays the display panel.
  xcb_window_t MakeParent(int x, int y, int w, int h) {
    const xcb_window_t window = xcb_generate_id(conn_);
    const uint32_t white = screen_->white_pixel;
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window, screen_->root, x, y, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL,
                      &white);
    xcb_map_window(conn_, window);
    Sync();
    return window;
  }

  void Sync() { free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

  // The window's pixels as 0xRRGGBB, row by row; empty when it cannot be read.
  std::vector<uint32_t> ReadBack(xcb_window_t window, int w, int h) {
    std::vector<uint32_t> pixels;
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, w, h, ~0u),
        nullptr);
    if (!image) return pixels;
    if (xcb_get_image_data_length(image) == w * h * 4) {
      const uint32_t* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image));
      for (int i = 0; i < w * h; ++i) pixels.push_back(data[i] & 0xffffff);
    }
    free(image);
    return pixels;
  }

  // A renderer of 320 x 240 frames, shown at the parent's origin; null when
  // its window cannot be made.
  std::unique_ptr<GdiVideoRenderer> ShownRenderer(xcb_window_t parent) {
    auto renderer = std::make_unique<GdiVideoRenderer>(parent, 0, 0, server_.name());
    if (!renderer->SetSize(320, 240, 0)) return nullptr;
    renderer->ShowWindow(true);
    return renderer;
  }

  xcb_window_t ParentOf(xcb_window_t window) {
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(conn_, xcb_query_tree(conn_, window), nullptr);
    const xcb_window_t parent = tree ? tree->parent : 0;
    free(tree);
    return parent;
  }

  PrivateXServer server_;
  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

TEST_F(VideoWindowTest, ColourBarsAreScaledToTheWindowInRowOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> server_options;
    int width, height;
    bool shared_memory;
    int tolerance;  // per colour channel
    const char* screen;
  } cases[] = {
      // Unscaled pictures are copied exactly. The scaler's fixed-point filter
      // darkens by up to 2 of 255 (255 becomes 253) whenever it scales.
      {"unscaled through shared memory", {}, 320, 240, true, 0, "1024x768x24"},
      {"enlarged through shared memory", {}, 640, 480, true, 2, "1024x768x24"},
      {"shrunk through shared memory", {}, 200, 150, true, 2, "1024x768x24"},
      {"enlarged with plain images", {"-extension", "MIT-SHM"}, 640, 480, false, 2,
       "1024x768x24"},
      // More than the largest request holds (16 MiB): the picture goes in
      // strips of rows.
      {"plain images in strips", {"-extension", "MIT-SHM"}, 2100, 2100, false, 2,
       "2112x2112x24"},
  };
  const Picture bars = ColourBars(320, 240);
  const Case* previous = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!previous || previous->server_options != c.server_options ||
        strcmp(previous->screen, c.screen) != 0) {
      server_.stop();
      if (conn_) xcb_disconnect(conn_);
      conn_ = nullptr;
      VELMAR_REQUIRE_PEER(StartServer(c.server_options, c.screen), "Xvfb did not start");
    }
    previous = &c;
    const xcb_window_t parent = MakeParent(0, 0, c.width, c.height);
    VideoWindow window(server_.name(), parent, 0, 0, 320, 240);
    ASSERT_TRUE(window.SetSize(320, 240));
    window.Move(0, 0, c.width, c.height);
    window.Show(true);
    ASSERT_TRUE(window.RenderFrame(bars.Frame()));
    EXPECT_EQ(c.shared_memory, window.uses_shared_memory());

    const std::vector<uint32_t> shown = ReadBack(window.handle(), c.width, c.height);
    ASSERT_EQ(static_cast<size_t>(c.width * c.height), shown.size());
    // Every pixel further from a bar's edge than the filter reaches (two
    // pixels, or a source pixel's width when enlarged) is the bar's colour.
    const int mx = 2 + c.width / 320, my = 2 + c.height / 240;
    int wrong = 0;
    // (Every row of the usual sizes; a sample of the rows of the largest.)
    for (int y = 0; y < c.height; y += 1 + c.height / 480) {
      if (std::abs(y - c.height / 2) < my || y < my || y >= c.height - my) continue;
      for (int x = 0; x < c.width; ++x) {
        const int bar = x * 8 / c.width;
        if (x - bar * c.width / 8 < mx || (bar + 1) * c.width / 8 - x <= mx) continue;
        const uint32_t expected = BarColour(bar, y >= c.height / 2);
        const uint32_t got = shown[y * c.width + x];
        int off = 0;
        for (int shift = 0; shift < 24; shift += 8) {
          off = std::max(off, std::abs(static_cast<int>((got >> shift) & 0xff) -
                                       static_cast<int>((expected >> shift) & 0xff)));
        }
        if (off > c.tolerance && wrong++ < 5) {
          ADD_FAILURE() << "(" << x << ", " << y << ") is " << std::hex << got
                        << " instead of " << expected;
        }
      }
    }
    EXPECT_EQ(0, wrong);
  }
}

TEST_F(VideoWindowTest, RefusesFramesBeforeSetSizeAndMalformedFrames) {
  VELMAR_REQUIRE_PEER(StartServer(), "Xvfb did not start");
  const xcb_window_t parent = MakeParent(0, 0, 640, 480);
  const Picture good(32, 24);

  GdiVideoRenderer renderer(parent, 0, 0, server_.name());
  const cricket::VideoFrame early = good.Frame();
  EXPECT_FALSE(renderer.RenderFrame(&early));
  EXPECT_EQ(0u, renderer.GetWindowHandle());

  for (auto size : {std::make_pair(0, 240), std::make_pair(320, -1), std::make_pair(1921, 1080),
                    std::make_pair(1920, 1081)}) {
    EXPECT_FALSE(renderer.SetSize(size.first, size.second, 0)) << size.first << "x" << size.second;
  }
  EXPECT_EQ(0u, renderer.GetWindowHandle());

  ASSERT_TRUE(renderer.SetSize(320, 240, 0));
  EXPECT_EQ(parent, ParentOf(renderer.GetWindowHandle()));
  renderer.ShowWindow(true);

  const Picture largest(1920, 1080, 0);
  const Picture too_wide(1921, 1, 0);
  const Picture too_high(1, 1081, 0);
  const Picture one(1, 1);
  const size_t rows_bytes = 23u * good.stride + 32 * 4;  // the last row without its padding
  struct Case {
    const char* name;
    cricket::VideoFrame frame;
    bool shown;
  } cases[] = {
      {"the smallest frame", one.Frame(), true},
      {"the largest frame", largest.Frame(), true},
      {"no pixels", {nullptr, 0, 32, 24, 32 * 4}, false},
      {"no width", {good.bytes.data(), good.bytes.size(), 0, 24, good.stride}, false},
      {"wider than the maximum", too_wide.Frame(), false},
      {"higher than the maximum", too_high.Frame(), false},
      {"stride shorter than a row", {good.bytes.data(), good.bytes.size(), 32, 24, 31 * 4}, false},
      {"negative stride", {good.bytes.data(), good.bytes.size(), 32, 24, -good.stride}, false},
      {"last row without padding", {good.bytes.data(), rows_bytes, 32, 24, good.stride}, true},
      {"last row a byte short", {good.bytes.data(), rows_bytes - 1, 32, 24, good.stride}, false},
      {"after all of them, a good frame", good.Frame(), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.shown, renderer.RenderFrame(&c.frame)) << c.name;
  }
  EXPECT_FALSE(renderer.RenderFrame(nullptr));

  // A parent that does not exist, and a display that does not exist.
  GdiVideoRenderer orphan(0x7ffffff, 0, 0, server_.name());
  EXPECT_FALSE(orphan.SetSize(320, 240, 0));
  EXPECT_EQ(0u, orphan.GetWindowHandle());
  GdiVideoRenderer elsewhere(parent, 0, 0, ":999");
  EXPECT_FALSE(elsewhere.SetSize(320, 240, 0));
}

TEST_F(VideoWindowTest, PointerMovesReachTheCallbackInScreenCoordinates) {
  VELMAR_REQUIRE_PEER(StartServer(), "Xvfb did not start");
  const xcb_window_t parent = MakeParent(50, 40, 400, 300);
  GdiVideoRenderer renderer(parent, 10, 20, server_.name());
  ASSERT_TRUE(renderer.SetSize(100, 80, 0));
  // Given after the window exists.
  renderer.SetMouseCallback(&RecordPoint);
  renderer.ShowWindow(true);
  const Picture picture(100, 80);
  const cricket::VideoFrame frame = picture.Frame();
  ASSERT_TRUE(renderer.RenderFrame(&frame));  // shown by now

  // The window covers the screen from (60, 60) to (159, 139).
  for (auto point : {std::make_pair(90, 85), std::make_pair(159, 139), std::make_pair(60, 60)}) {
    xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root,
                        point.first, point.second, 0);
    xcb_flush(conn_);
    std::unique_lock<std::mutex> lock(g_points.mutex);
    ASSERT_TRUE(g_points.changed.wait_for(lock, kPatience, [&] {
      return !g_points.points.empty() && g_points.points.back() == point;
    })) << point.first << ", " << point.second;
    EXPECT_NE(std::this_thread::get_id(), g_points.thread);
  }
}

TEST_F(VideoWindowTest, LeavingWithVideoFlowingFromAnotherThread) {
  VELMAR_REQUIRE_PEER(StartServer(), "Xvfb did not start");
  auto renderer = ShownRenderer(MakeParent(0, 0, 900, 600));
  ASSERT_TRUE(renderer);
  MediaThread media(renderer.get());
  ASSERT_TRUE(media.WaitMore(true, 10));

  // The signalling thread lays the windows out while frames arrive.
  const int sizes[][2] = {{640, 480}, {300, 200}, {900, 600}, {1, 1}, {0, 0}};
  for (const auto& size : sizes) {
    renderer->MoveWindow(0, 0, size[0], size[1]);
    renderer->ShowWindow(size[0] != 300);
    renderer->RaiseWindow();
    ASSERT_TRUE(media.WaitMore(true, 3));
  }
  renderer->ShowWindow(true);

  // Leaving: the source lets go of the renderer, then the window goes.
  media.Detach();
  renderer.reset();
  EXPECT_TRUE(media.WaitMore(false, 5));
}

TEST_F(VideoWindowTest, ParentDestroyedUnderTheWindowWhileVideoFlows) {
  VELMAR_REQUIRE_PEER(StartServer(), "Xvfb did not start");
  const xcb_window_t parent = MakeParent(0, 0, 640, 480);
  auto renderer = ShownRenderer(parent);
  ASSERT_TRUE(renderer);
  MediaThread media(renderer.get());
  ASSERT_TRUE(media.WaitMore(true, 5));

  // The panel is closed before its video windows: frames are refused from
  // then on, and the renderer still goes cleanly.
  xcb_destroy_window(conn_, parent);
  Sync();
  ASSERT_TRUE(media.WaitMore(false, 5));
  renderer->MoveWindow(10, 10, 100, 100);
  renderer->ShowWindow(false);
  media.Detach();
  renderer.reset();
}

}  // namespace
