/*
 * Shows video frames in an X window, through a thread that alone talks to the X server while it
 * runs. The first SetSize connects, creates the window and starts that thread in Run. Other
 * threads leave their wishes under mutex_, as pending move, show and raise values or as queued
 * pictures, and wake the thread through an eventfd; RunCommands carries them out between rounds of
 * X events. Move, Show and Raise return at once, while RenderFrame blocks until its picture is
 * drawn or has failed. When Run ends it clears running_ and fails what is queued, which the
 * destructor relies on.
 */
#include "vncjingle/videowindow.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <vector>

#include "kit/base/logging.h"
#include "libyuv/scale_argb.h"

namespace {

const char kTitle[] = "Video Renderer";

// Bytes of a PutImage request before its data.
const size_t kPutImageHeader = 24;

// Waits for the server's verdict, a full round trip, so it takes cookies of the _checked requests.
// The error is allocated by xcb and belongs to the caller, hence the free.
bool CheckRequest(xcb_connection_t* conn, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* error = xcb_request_check(conn, cookie);
  if (!error) return true;
  LOG(LS_WARNING) << "VideoWindow: X error " << static_cast<int>(error->error_code)
                  << " for request " << static_cast<int>(error->major_code);
  free(error);
  return false;
}

}  // namespace

// What only the window thread touches once it runs.
struct VideoWindow::XState {
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  xcb_window_t window = 0;
  xcb_gcontext_t gc = 0;
  uint8_t depth = 0;
  bool alive = false;  // the window exists on the server
  int window_width = 0;
  int window_height = 0;
  size_t max_request_bytes = 0;

  bool shm_usable = false;  // MIT-SHM offered and not yet failed
  xcb_shm_seg_t shm_seg = 0;
  uint8_t* shm_addr = nullptr;
  std::vector<uint8_t> heap;  // the picture when shared memory is not used
  // Points at shm_addr or into heap, whichever is in use, and owns nothing; null until EnsureImage
  // has run.
  uint8_t* pixels = nullptr;
  int image_width = 0;
  int image_height = 0;
  bool has_picture = false;  // pixels hold a picture of the window's size

  void FreeImage() {
    if (shm_addr) {
      xcb_shm_detach(conn, shm_seg);
      shmdt(shm_addr);
      shm_addr = nullptr;
    }
    heap.clear();
    heap.shrink_to_fit();
    pixels = nullptr;
    image_width = image_height = 0;
    has_picture = false;
  }

  // A segment of the server's and ours, removed as soon as both are attached
  // so that nothing is left behind if either side ends.
  bool AttachShm(size_t bytes) {
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    shm_seg = xcb_generate_id(conn);
    // The check waits for the server's answer, so the removal on the next line cannot overtake the
    // attach. It fails, for example, when the server runs on another machine.
    const bool attached = CheckRequest(conn, xcb_shm_attach_checked(conn, shm_seg, id, 0));
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
      shmdt(addr);
      return false;
    }
    // Set only once both sides are attached, because FreeImage takes a non-null address as the
    // sign that both must detach.
    shm_addr = static_cast<uint8_t*>(addr);
    return true;
  }

  // Pixels for a picture of the window's size.
  bool EnsureImage() {
    // The buffer is kept from picture to picture and replaced only when the window's size has
    // changed.
    if (pixels && image_width == window_width && image_height == window_height) return true;
    FreeImage();
    // Widened before multiplying, so the product is not computed in int; 640 x 480 needs 1228800
    // bytes.
    const size_t bytes = static_cast<size_t>(window_width) * window_height * 4;
    // One failure turns shared memory off for the rest of this window's life, and pictures go
    // through heap from then on.
    if (shm_usable && !AttachShm(bytes)) {
      LOG(LS_WARNING) << "VideoWindow: no shared memory with the X server, plain images";
      shm_usable = false;
    }
    if (shm_addr) {
      pixels = shm_addr;
    } else {
      heap.resize(bytes);
      pixels = heap.data();
    }
    image_width = window_width;
    image_height = window_height;
    return true;
  }

  // Puts the picture and waits until the server has taken it.
  bool Put() {
    if (shm_addr) {
      // The wait matters here: the next picture is scaled into the same segment, which the server
      // must have finished reading.
      return CheckRequest(conn, xcb_shm_put_image_checked(
                                    conn, window, gc, image_width, image_height, 0, 0,
                                    image_width, image_height, 0, 0, depth,
                                    XCB_IMAGE_FORMAT_Z_PIXMAP, 0, shm_seg, 0));
    }
    const size_t row_bytes = static_cast<size_t>(image_width) * 4;
    // A picture too large for one request goes out in strips. With 262140 bytes per request and a
    // width of 640, (262140 - 24) / 2560 gives 102 rows, so 480 rows take five requests, the last
    // of 72 rows. The minimum of 1 keeps the loop below advancing.
    const int rows_per_request =
        std::max<int>(1, static_cast<int>((max_request_bytes - kPutImageHeader) / row_bytes));
    bool ok = true;
    for (int y = 0; y < image_height; y += rows_per_request) {
      const int rows = std::min(rows_per_request, image_height - y);
      // The request stands before "&& ok" so that the remaining strips are still sent after one
      // has failed.
      ok = CheckRequest(conn, xcb_put_image_checked(
                                  conn, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, image_width,
                                  rows, 0, y, 0, depth, rows * row_bytes,
                                  pixels + y * row_bytes)) && ok;
    }
    return ok;
  }

  // Also cleans up after a CreateWindow that stopped halfway: ids still 0 are skipped, and a
  // window that was never created or went with its parent is not destroyed again.
  void Close() {
    if (!conn) return;
    FreeImage();
    if (gc) xcb_free_gc(conn, gc);
    if (window && alive) xcb_destroy_window(conn, window);
    xcb_flush(conn);
    xcb_disconnect(conn);
    conn = nullptr;
  }
};

// One RenderFrame call waiting for the window thread.
struct VideoWindow::RenderRequest {
  const cricket::VideoFrame* frame;
  bool done = false;
  bool ok = false;
};

// Only stores the values; SetSize makes the connection. Sizes are raised to 1 because X refuses a
// window without width or height.
VideoWindow::VideoWindow(const std::string& display_name, unsigned long parent, int x, int y,
                         int width, int height)
    : display_name_(display_name),
      parent_(parent),
      x_(x),
      y_(y),
      width_(std::max(1, width)),
      height_(std::max(1, height)) {}

VideoWindow::~VideoWindow() {
  LOG(LS_VERBOSE) << "~VideoWindow handle: " << handle();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  if (thread_.joinable()) {
    Wake();
    thread_.join();
  }
  {
    // The thread has failed every queued picture; wait for their callers
    // to leave RenderFrame.
    std::unique_lock<std::mutex> lock(mutex_);
    // A caller that has been woken still needs mutex_ to count itself out, so the members must
    // outlive it.
    done_.wait(lock, [this] { return callers_ == 0; });
  }
  // Only after the join may this thread touch the X state.
  if (x_state_) x_state_->Close();
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool VideoWindow::IsValidFrame(const cricket::VideoFrame& frame) {
  if (!frame.data || frame.width < 1 || frame.height < 1 || frame.width > kMaxWidth ||
      frame.height > kMaxHeight) {
    return false;
  }
  const size_t row_bytes = static_cast<size_t>(frame.width) * 4;
  // The sign is tested first, since a negative stride cast to size_t would become huge and pass.
  if (frame.stride < 0 || static_cast<size_t>(frame.stride) < row_bytes) return false;
  // The last row needs its pixels but not its padding: 100 x 50 with a stride of 512 needs 49 *
  // 512 + 400 = 25488 bytes.
  const size_t needed = static_cast<size_t>(frame.height - 1) * frame.stride + row_bytes;
  return frame.size >= needed;
}

// The size is only checked against the limits: the window is created with the constructor's size
// and resized by Move. The first call sets everything up; later ones report whether the window
// thread still runs.
bool VideoWindow::SetSize(int width, int height) {
  if (width < 1 || height < 1 || width > kMaxWidth || height > kMaxHeight) return false;
  // Held through the whole setup, so that two first calls cannot both create a window.
  std::lock_guard<std::mutex> lock(setup_mutex_);
  if (thread_.joinable()) {
    std::lock_guard<std::mutex> running_lock(mutex_);
    return running_;  // false once the window thread has ended
  }
  if (x_state_) return false;  // an earlier attempt failed
  return CreateWindow();
}

// Runs under setup_mutex_. On failure x_state_ stays set, which keeps SetSize from trying again
// and leaves the destructor to close what was opened.
bool VideoWindow::CreateWindow() {
  x_state_.reset(new XState);
  XState& xs = *x_state_;
  int screen_number = 0;
  // A null name makes xcb use the DISPLAY environment variable. The result is never null; a failed
  // connection shows in the error check.
  xs.conn = xcb_connect(display_name_.empty() ? nullptr : display_name_.c_str(), &screen_number);
  if (xcb_connection_has_error(xs.conn)) {
    LOG(LS_WARNING) << "VideoWindow: cannot connect to display \"" << display_name_ << "\"";
    return false;
  }
  const xcb_setup_t* setup = xcb_get_setup(xs.conn);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return false;
  const xcb_screen_t* screen = screens.data;
  xs.root = screen->root;
  xs.depth = screen->root_depth;

  // BGRx bytes are the pixel values as they are when the server takes
  // 32-bit little-endian pixels of a 24-bit TrueColor visual.
  bool format_ok = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  bool bpp_ok = false;
  for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem;
       xcb_format_next(&formats)) {
    if (formats.data->depth == xs.depth) bpp_ok = formats.data->bits_per_pixel == 32;
  }
  bool visual_ok = false;
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem;
       xcb_depth_next(&depths)) {
    if (depths.data->depth != xs.depth) continue;
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
         xcb_visualtype_next(&visuals)) {
      const xcb_visualtype_t* v = visuals.data;
      if (v->visual_id == screen->root_visual) {
        visual_ok = v->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v->red_mask == 0xff0000 &&
                    v->green_mask == 0xff00 && v->blue_mask == 0xff;
      }
    }
  }
  if (!format_ok || !bpp_ok || !visual_ok) {
    LOG(LS_WARNING) << "VideoWindow: the screen's pixel format is not 32-bit BGRx";
    return false;
  }

  xs.window = xcb_generate_id(xs.conn);
  // The values must follow the order of the mask bits, lowest first. Border and colormap are given
  // outright because taking them from a parent of another depth or visual would make the request
  // fail.
  const uint32_t values[] = {screen->black_pixel, 0,
                             XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                 XCB_EVENT_MASK_POINTER_MOTION,
                             screen->default_colormap};
  if (!CheckRequest(xs.conn,
                    xcb_create_window_checked(
                        xs.conn, xs.depth, xs.window, static_cast<xcb_window_t>(parent_), x_, y_,
                        width_, height_, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                        XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK |
                            XCB_CW_COLORMAP,
                        values))) {
    LOG(LS_WARNING) << "VideoWindow: cannot create a window in " << parent_;
    return false;
  }
  xs.alive = true;
  xs.window_width = width_;
  xs.window_height = height_;
  xcb_change_property(xs.conn, XCB_PROP_MODE_REPLACE, xs.window, XCB_ATOM_WM_NAME,
                      XCB_ATOM_STRING, 8, sizeof(kTitle) - 1, kTitle);
  xs.gc = xcb_generate_id(xs.conn);
  const uint32_t no_exposures = 0;
  xcb_create_gc(xs.conn, xs.gc, xs.window, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
  // The limit comes in units of 4 bytes: 65535 means 262140 bytes.
  xs.max_request_bytes = static_cast<size_t>(xcb_get_maximum_request_length(xs.conn)) * 4;

  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(xs.conn, &xcb_shm_id);
  if (shm && shm->present) {
    xcb_shm_query_version_reply_t* version =
        xcb_shm_query_version_reply(xs.conn, xcb_shm_query_version(xs.conn), nullptr);
    xs.shm_usable = version != nullptr;
    free(version);
  }
  // The window is not mapped here; it appears with Show(true).
  xcb_flush(xs.conn);

  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before the thread starts, so that it cannot overwrite the false that Run stores at its
    // end.
    running_ = true;
  }
  window_id_.store(xs.window);
  try {
    thread_ = std::thread(&VideoWindow::Run, this);
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    return false;
  }
  return true;
}

// Several wakes before the thread reads add up to one, which is enough because RunCommands takes
// everything pending.
void VideoWindow::Wake() {
  const uint64_t one = 1;
  ssize_t written = write(wake_fd_, &one, sizeof(one));
  (void)written;  // a full counter already wakes the thread
}

// The request lives on this stack and the window thread holds a pointer to it, so the call may not
// return before done is set. Calling this from the mouse callback would block for good, as that
// runs on the window thread itself.
bool VideoWindow::RenderFrame(const cricket::VideoFrame& frame) {
  if (!IsValidFrame(frame)) return false;
  RenderRequest request;
  request.frame = &frame;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_) return false;
  ++callers_;
  renders_.push_back(&request);
  Wake();
  done_.wait(lock, [&request] { return request.done; });
  // The last caller out wakes the destructor, which may be waiting for the count to reach 0.
  if (--callers_ == 0) done_.notify_all();
  return request.ok;
}

// Overwrites a move not yet carried out: of two quick moves only the second reaches the server.
void VideoWindow::Move(int x, int y, int width, int height) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) return;
  move_pending_ = true;
  move_x_ = x;
  move_y_ = y;
  move_width_ = std::max(1, width);
  move_height_ = std::max(1, height);
  Wake();
}

void VideoWindow::Show(bool shown) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) return;
  show_pending_ = shown ? 1 : 0;
  Wake();
}

void VideoWindow::Raise() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) return;
  raise_pending_ = true;
  Wake();
}

// Moves come before pictures, so that a picture queued along with a resize is scaled to the new
// size. Returns false once quit_ is set, which ends Run.
bool VideoWindow::RunCommands() {
  XState& xs = *x_state_;
  std::unique_lock<std::mutex> lock(mutex_);
  if (quit_) return false;
  if (move_pending_) {
    const uint32_t values[] = {static_cast<uint32_t>(move_x_), static_cast<uint32_t>(move_y_),
                               static_cast<uint32_t>(move_width_),
                               static_cast<uint32_t>(move_height_)};
    xcb_configure_window(xs.conn, xs.window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    // Recorded at once rather than on the server's notice, since EnsureImage sizes the next
    // picture by it.
    xs.window_width = move_width_;
    xs.window_height = move_height_;
    move_pending_ = false;
  }
  if (show_pending_ == 1) xcb_map_window(xs.conn, xs.window);
  if (show_pending_ == 0) xcb_unmap_window(xs.conn, xs.window);
  // -1 stands for no wish, so an unrelated wake neither maps nor unmaps the window.
  show_pending_ = -1;
  if (raise_pending_) {
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(xs.conn, xs.window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    raise_pending_ = false;
  }
  while (!renders_.empty()) {
    RenderRequest* request = renders_.front();
    // Taken off before the lock opens, because callers may add to the queue meanwhile; the loop
    // then draws those pictures too.
    renders_.pop_front();
    // The caller waits, so its frame stays valid while the lock is open.
    lock.unlock();
    bool ok = false;
    if (xs.alive && xs.EnsureImage()) {
      const cricket::VideoFrame& f = *request->frame;
      // Stretches the frame over the whole window without keeping its proportions.
      ok = libyuv::ARGBScale(f.data, f.stride, f.width, f.height, xs.pixels,
                             xs.image_width * 4, xs.image_width, xs.image_height,
                             libyuv::kFilterBox) == 0;
      // Set by the scaling alone: if only the put fails, the pixels are still good for a repaint
      // on expose.
      xs.has_picture = ok;
      ok = ok && xs.Put();
      uses_shm_.store(xs.shm_addr != nullptr);
    }
    lock.lock();
    request->ok = ok;
    // Once the lock opens after this, the caller may return and its request is gone, so the
    // pointer must not be used again.
    request->done = true;
    done_.notify_all();
  }
  return true;
}

void VideoWindow::Run() {
  pthread_setname_np(pthread_self(), "video window");
  XState& xs = *x_state_;
  const int x_fd = xcb_get_file_descriptor(xs.conn);
  while (RunCommands()) {
    // Drained before sleeping, because the round trips in RunCommands may have moved events from
    // the socket into xcb's queue, where poll cannot see them.
    while (xcb_generic_event_t* event = xcb_poll_for_event(xs.conn)) {
      // The top bit only marks events sent by another client.
      switch (event->response_type & 0x7f) {
        case XCB_EXPOSE: {
          auto* expose = reinterpret_cast<xcb_expose_event_t*>(event);
          // Count 0 ends a series of exposures, so the whole picture is put once. After a resize
          // the old picture no longer fits, and the next frame fills the window.
          if (expose->count == 0 && xs.has_picture && xs.image_width == xs.window_width &&
              xs.image_height == xs.window_height) {
            xs.Put();
          }
          break;
        }
        case XCB_DESTROY_NOTIFY:
          // The parent went first: nothing more to draw into.
          if (reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == xs.window) {
            // From here on pictures fail instead of being drawn, and Close leaves the window
            // alone.
            xs.alive = false;
          }
          break;
        case XCB_MOTION_NOTIFY: {
          auto* motion = reinterpret_cast<xcb_motion_notify_event_t*>(event);
          // Loaded once, so that the test and the call see the same pointer.
          cricket::MouseCallback callback = mouse_callback_.load();
          if (!callback) break;
          // Turns window coordinates into root ones: with the window at (100, 50) of the root,
          // (10, 20) becomes (110, 70).
          xcb_translate_coordinates_reply_t* point = xcb_translate_coordinates_reply(
              xs.conn,
              xcb_translate_coordinates(xs.conn, xs.window, xs.root, motion->event_x,
                                        motion->event_y),
              nullptr);
          if (point && point->same_screen) callback(point->dst_x, point->dst_y);
          free(point);
          break;
        }
        default:
          break;  // errors of unchecked requests, and events not asked for
      }
      free(event);
    }
    if (xcb_connection_has_error(xs.conn)) {
      LOG(LS_WARNING) << "VideoWindow: lost the X connection";
      break;
    }
    // Moves, maps and raises are unchecked and may still sit in xcb's buffer; without the flush
    // they could stay there while the thread sleeps.
    xcb_flush(xs.conn);
    pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      // Resets the counter before RunCommands looks again; a wish left after that look makes the
      // descriptor readable once more, so no wake is lost.
      ssize_t got = read(wake_fd_, &count, sizeof(count));
      (void)got;
    }
  }
  // Clearing running_ and the queue under one lock leaves no gap in which a new request could be
  // queued and never answered. The failed requests keep ok at false, so their RenderFrame calls
  // return false.
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
  for (RenderRequest* request : renders_) request->done = true;
  renders_.clear();
  done_.notify_all();
  LOG(LS_VERBOSE) << "Exit messageloop thread name: video window";
}
