// A deliberate data race, for ThreadSanitizer to find under the project's
// suppressions: an idle callback on a thread that serves a GLib main context
// writes a counter that the thread which queued the callback also writes,
// with nothing ordering the two. The counter lives in a block from g_new0,
// as the data of many GLib callbacks does. A suppression that hides this
// program's report hides races in the kit's threads too.
#include <glib.h>

#include <atomic>
#include <thread>

namespace {

struct Counter {
  int hits;
};

std::atomic<bool> g_done{false};

gboolean CountOnLoopThread(gpointer data) {
  static_cast<Counter*>(data)->hits++;
  g_done = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  GMainContext* context = g_main_context_new();
  Counter* counter = g_new0(Counter, 1);

  std::thread loop([context] {
    g_main_context_push_thread_default(context);
    while (!g_done) g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
  });

  GSource* idle = g_idle_source_new();
  g_source_set_callback(idle, &CountOnLoopThread, counter, nullptr);
  g_source_attach(idle, context);
  counter->hits++;  // races with CountOnLoopThread

  loop.join();
  g_source_unref(idle);
  g_free(counter);
  g_main_context_unref(context);
  return 0;
}
