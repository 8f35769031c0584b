/*
 * Runs helper programs as child processes and finds out when they are ready to use. A program that
 * supports -displayfd reports its display number through a pipe, which start() reads under a
 * deadline; for others, waitForPort() tries to connect until something answers. Waiting for a
 * child to end is done by polling waitpid, and m_pid goes back to -1 once stop() or waitForExit()
 * has reaped it.
 */
#include "XServerProcess.h"

#include "TcpChannel.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {
using Clock = std::chrono::steady_clock;

// Clamped at zero because poll() takes a negative time-out as "wait for ever".
int remainingMs(Clock::time_point deadline)
{
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}
}

ChildProcess::~ChildProcess()
{
  stop();
}

bool ChildProcess::start(const std::vector<std::string> &args, bool withDisplayFd, int timeoutMs)
{
  int fds[2] = {-1, -1};
  std::vector<std::string> all = args;
  if (withDisplayFd) {
    if (pipe(fds) != 0) {
      return false;
    }
    all.push_back("-displayfd");
    all.push_back(std::to_string(fds[1]));
  }
  std::vector<char *> argv;
  for (auto &a : all) {
    // These pointers lead into the strings of `all`, which must not be changed from here until the
    // spawn.
    argv.push_back(&a[0]);
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (withDisplayFd) {
    posix_spawn_file_actions_addclose(&actions, fds[0]);
  }
  int rc = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (withDisplayFd) {
    // The parent has to drop its copy of the write end, or a child that dies early would never
    // cause an end of file and the read loop would wait out the whole time-out.
    close(fds[1]);
  }
  if (rc != 0) {
    m_pid = -1;
    if (withDisplayFd) close(fds[0]);
    return false;
  }
  if (!withDisplayFd) {
    return true;
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string text;
  // The number may arrive in pieces, so text is gathered until the newline that ends it.
  while (text.find('\n') == std::string::npos) {
    pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, remainingMs(deadline)) <= 0) {
      break;
    }
    char buffer[32];
    ssize_t n = read(fds[0], buffer, sizeof(buffer));
    if (n <= 0) {
      break;
    }
    text.append(buffer, n);
  }
  close(fds[0]);
  if (text.empty()) {
    stop();
    return false;
  }
  m_display = atoi(text.c_str());
  return true;
}

bool ChildProcess::running()
{
  return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0;
}

int ChildProcess::waitForExit(int timeoutMs)
{
  if (m_pid <= 0) {
    return -1;
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      // Forgets the reaped pid, so that a later stop() cannot signal an unrelated process that was
      // given the same number.
      m_pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if ((r < 0 && errno != EINTR) || Clock::now() > deadline) {
      return -1;
    }
    // As in stop(): no event to wait on for a child's end here.
    poll(nullptr, 0, 10);
  }
}

void ChildProcess::stop()
{
  if (m_pid <= 0) {
    return;
  }
  kill(m_pid, SIGTERM);
  auto deadline = Clock::now() + std::chrono::seconds(3);
  for (;;) {
    pid_t r = waitpid(m_pid, nullptr, WNOHANG);
    // An error other than EINTR means there is no such child left to wait for.
    if (r == m_pid || (r < 0 && errno != EINTR)) {
      break;
    }
    if (Clock::now() > deadline) {
      // SIGKILL cannot be caught or ignored, so the blocking wait that follows is expected to end.
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
      break;
    }
    // Reaping has no event to wait on here; a short poll interval bounded by the deadline.
    poll(nullptr, 0, 10);
  }
  m_pid = -1;
}

bool waitForPort(uint16_t port, int timeoutMs)
{
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    std::unique_ptr<TcpChannel> channel(TcpChannel::connectLocal(port));
    if (channel) {
      return true;
    }
    poll(nullptr, 0, 20);
  }
  return false;
}

uint16_t freePort()
{
  TcpListener probe;
  return probe.port();
}
