/*
 * Counts queued notices under a mutex and wakes a listener, which can then collect the count;
 * taking it also resets it to zero, so no notice is counted twice.
 */
#include "PrivilegedWindowNotice.h"

#include <mutex>

namespace {
std::mutex g_mutex;
int g_pending = 0;
PrivilegedWindowNotice::Listener g_listener;
} // namespace

const wchar_t *const PrivilegedWindowNotice::TEXT =
    L"无法操作特权窗口，返回墨舟主界面\n如要避免出现该提示，被控制侧请以管理员身份运行墨舟";
const wchar_t *const PrivilegedWindowNotice::TITLE = L"提示";

void PrivilegedWindowNotice::post()
{
  Listener listener;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_pending++;
    // Calling a copy lets the listener call takePending or setListener without deadlocking on the
    // mutex.
    listener = g_listener;
  }
  if (listener) {
    listener();
  }
}

int PrivilegedWindowNotice::takePending()
{
  std::lock_guard<std::mutex> lock(g_mutex);
  const int pending = g_pending;
  g_pending = 0;
  return pending;
}

void PrivilegedWindowNotice::setListener(const Listener &listener)
{
  std::lock_guard<std::mutex> lock(g_mutex);
  g_listener = listener;
}
