/*
 * Shows video frames in a window that exists only after the first successful SetSize. That call
 * publishes the window through an atomic pointer, which drawing and placement read without the
 * mutex; while it is null they do nothing or report failure. The mutex orders creation against
 * changes of the mouse callback.
 */
#include "vncjingle/gdivideorenderer.h"

#include <memory>

#include "kit/base/logging.h"
#include "vncjingle/videowindow.h"

GdiVideoRenderer::GdiVideoRenderer(unsigned long parent, int x, int y,
                                   const std::string& display_name)
    : parent_(parent), x_(x), y_(y), display_name_(display_name) {}

GdiVideoRenderer::~GdiVideoRenderer() {
  delete window_.exchange(nullptr);
}

bool GdiVideoRenderer::SetSize(int width, int height, int reserved) {
  std::lock_guard<std::mutex> lock(mutex_);
  VideoWindow* window = window_.load();
  if (window) return window->SetSize(width, height);
  std::unique_ptr<VideoWindow> created(
      new VideoWindow(display_name_, parent_, x_, y_, width, height));
  const bool ok = created->SetSize(width, height);
  LOG(LS_WARNING) << "new VideoWindow :" << ok;
  // On failure window_ stays null and the unique_ptr deletes the attempt, so a later SetSize can
  // try again.
  if (!ok) return false;
  // The callback is in place before other threads can see the window. One set earlier is picked up
  // here; one set later goes straight to the window.
  created->SetMouseCallback(mouse_callback_);
  window_.store(created.release());
  return true;
}

bool GdiVideoRenderer::RenderFrame(const cricket::VideoFrame* frame) {
  VideoWindow* window = window_.load();
  if (!frame || !window) return false;
  return window->RenderFrame(*frame);
}

unsigned long GdiVideoRenderer::GetWindowHandle() {
  VideoWindow* window = window_.load();
  return window ? window->handle() : 0;
}

void GdiVideoRenderer::SetMouseCallback(cricket::MouseCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  mouse_callback_ = callback;
  if (VideoWindow* window = window_.load()) window->SetMouseCallback(callback);
}

void GdiVideoRenderer::MoveWindow(int x, int y, int width, int height) {
  if (VideoWindow* window = window_.load()) window->Move(x, y, width, height);
}

void GdiVideoRenderer::ShowWindow(bool shown) {
  if (VideoWindow* window = window_.load()) window->Show(shown);
}

void GdiVideoRenderer::RaiseWindow() {
  if (VideoWindow* window = window_.load()) window->Raise();
}
