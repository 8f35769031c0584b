#ifndef TESTS_RFB_VIEWER_XSERVERPROCESS_H
#define TESTS_RFB_VIEWER_XSERVERPROCESS_H

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// A child process for tests (Xvfb, x11vnc, Xvnc), killed and reaped by the destructor.
class ChildProcess
{
public:
  ChildProcess() = default;
  ~ChildProcess();
  // Starts the program; when withDisplayFd is set, "-displayfd <fd>" is added and the display
  // number the server picked is read back (waiting at most timeoutMs).
  bool start(const std::vector<std::string> &args, bool withDisplayFd = false,
             int timeoutMs = 10000);
  int display() const { return m_display; }
  bool running();
  // Waits until the process ends by itself: its exit status, or -1 when it was still running at
  // the time-out (it is left running) or ended by a signal.
  int waitForExit(int timeoutMs);
  void stop();

private:
  pid_t m_pid = -1;
  int m_display = -1;
};

// Waits until something accepts connections on 127.0.0.1:port; false after the time-out.
bool waitForPort(uint16_t port, int timeoutMs);
// A port that nothing listens on right now.
uint16_t freePort();

#endif
