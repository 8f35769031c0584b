/*
 * Keeps one thread-local pointer to the rtc thread standing for the calling OS thread and another
 * to a wrapper made here, so that unwrapping deletes just what wrapping created.
 */
#include "kit/base/threadmanager.h"

#include "kit/base/thread.h"

namespace rtc {

namespace {
thread_local Thread* g_current_thread = nullptr;
// The wrapper that WrapCurrentThread made for this thread, if any.
thread_local Thread* g_made_wrapper = nullptr;
}  // namespace

ThreadManager* ThreadManager::Instance() {
  static ThreadManager* manager = new ThreadManager();
  return manager;
}

Thread* ThreadManager::CurrentThread() { return g_current_thread; }

void ThreadManager::SetCurrentThread(Thread* thread) { g_current_thread = thread; }

Thread* ThreadManager::WrapCurrentThread() {
  if (g_current_thread) return g_current_thread;
  Thread* thread = new Thread();
  if (!thread->WrapCurrent()) {
    delete thread;
    return nullptr;
  }
  g_made_wrapper = thread;
  return thread;
}

void ThreadManager::UnwrapCurrentThread() {
  Thread* thread = g_made_wrapper;
  // Wraps are not counted: after two calls of WrapCurrentThread, the first unwrap already deletes
  // the wrapper.
  if (!thread || thread != g_current_thread) return;
  g_made_wrapper = nullptr;
  thread->UnwrapCurrent();
  delete thread;
}

}  // namespace rtc
