#ifndef RFB_DESKTOP_X_CALL_THREAD_H
#define RFB_DESKTOP_X_CALL_THREAD_H

#include "rfb/common/GuiThread.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class XConnection;

// A thread with an X connection of its own, opened and closed by it, that runs the calls of
// other threads on that connection one at a time. Objects whose methods are called from
// several threads talk to X through one of these.
class XCallThread : public GuiThread
{
public:
  // Starts the thread and waits until it has connected. Throws Exception with the reason
  // when the display cannot be opened. An empty name means $DISPLAY.
  explicit XCallThread(const std::string &displayName);
  virtual ~XCallThread();

  // Runs the function on the thread and waits for it; an exception it throws is thrown here.
  // Throws Exception when the thread has ended or its connection is dead.
  void call(const std::function<void(XConnection *)> &function);

protected:
  void execute() override;
  void wakeForStop() override;

private:
  std::string m_displayName;
  std::mutex m_callMutex;
  std::mutex m_mutex;
  std::condition_variable m_condition;
  bool m_started;
  bool m_ended;
  std::string m_connectError;
  const std::function<void(XConnection *)> *m_job;
  bool m_jobDone;
  std::exception_ptr m_jobError;
};

#endif
