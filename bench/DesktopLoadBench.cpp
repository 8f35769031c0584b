// The sharing side under a desktop load, beside x11vnc: Xvfb 1920x1080, 20 rectangles and a text
// line per frame at 30 fps with a window move each second, for 10 s; one libvncclient reader
// ("zrle copyrect"). Measured: the server's CPU and the X server's CPU during the load, the
// bytes the reader received, and the server's CPU over 10 idle seconds. The load and the reader
// run in processes of their own, so that this process's CPU is velmar's server alone.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <functional>

#include <rfb/rfbclient.h>
#include <xcb/xcb.h>

#include "platform/PrivateXServer.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/Logger.h"
#include "bench/QuietServerParts.h"
#include "rfb/desktop/ApplicationDesktopFactory.h"
#include "rfb/server/RfbClientManager.h"
#include "rfb/viewer/TcpChannel.h"

namespace {

// Gives 0 when the process's stat file can't be read or has no command field. The callers take
// differences of two readings, so the absolute value does not matter.
double cpuSecondsOf(pid_t pid)
{
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may itself hold spaces or brackets, so the search is for the last ')'. In "71
  // (a) b) S 1 ..." that is the one before " S", and close + 2 lands on the state letter.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) {
    return 0;
  }
  unsigned long utime = 0, stime = 0;
  // Fields after the command: state is field 3; utime and stime are fields 14 and 15.
  sscanf(text.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
         &stime);
  // The kernel counts in clock ticks: at 100 ticks a second, 200 user and 50 system ticks give 2.5
  // seconds.
  return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

// RUSAGE_SELF sums all threads of this process but leaves out its children, so the X server, the
// reader and the load are not charged to the server being measured.
double ownCpuSeconds()
{
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The Xvfb that this process started (the last one found).
pid_t xServerPid()
{
  pid_t found = 0;
  DIR *proc = opendir("/proc");
  while (dirent *entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
    // Entries of /proc that are not processes, such as "meminfo", become 0 in atoi and are
    // skipped.
    if (pid <= 0) {
      continue;
    }
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    int parent = 0;
    // Both the name and the parent must match, so an Xvfb started by another program on the
    // machine is not taken. The second number after the command is the parent's pid.
    if (close != std::string::npos && text.find("(Xvfb)") != std::string::npos &&
        sscanf(text.c_str() + close + 2, "%*c %d", &parent) == 1 && parent == getpid()) {
      found = pid;
    }
  }
  closedir(proc);
  return found;
}

// Tries 200 times with 50 ms between, about 10 seconds, because the server may still be starting
// up when the reader comes. Returns -1 after that.
int connectPort(uint16_t port)
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 200; i++) {
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0) {
      return fd;
    }
    usleep(50000);
  }
  return -1;
}

void quiet(const char *, ...) {}

// The reader's process: a counting relay to the server and libvncclient behind it.
void runReader(uint16_t serverPort, const char *countFile)
{
  std::atomic<uint64_t> counter{0};
  std::atomic<uint64_t> *bytes = &counter;
  // Writes the running total to the file every 100 ms, the way the count gets from this process to
  // the measuring one. It is replaced each time, not appended to.
  std::thread reporter([&] {
    for (;;) {
      usleep(100000);
      FILE *f = fopen(countFile, "w");
      if (f != nullptr) {
        fprintf(f, "%llu\n", static_cast<unsigned long long>(counter.load()));
        fclose(f);
      }
    }
  });
  reporter.detach();
  TcpListener relay;
  const uint16_t relayPort = relay.port();
  // The relay has to be accepting in its own thread before rfbInitClient below, which connects to
  // it and waits for the handshake that the relay passes on.
  std::thread relayThread([&] {
    const int viewer = relay.accept(20000);
    const int server = connectPort(serverPort);
    if (viewer < 0 || server < 0) {
      return;
    }
    char buffer[65536];
    for (;;) {
      pollfd fds[2] = {{viewer, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(fds, 2, -1) <= 0) {
        return;
      }
      // Any event counts, not just POLLIN: after a hang-up the read returns 0 or an error and the
      // relay ends.
      if (fds[0].revents) {
        const ssize_t n = read(viewer, buffer, sizeof(buffer));
        if (n <= 0 || write(server, buffer, static_cast<size_t>(n)) != n) {
          return;
        }
      }
      if (fds[1].revents) {
        const ssize_t n = read(server, buffer, sizeof(buffer));
        if (n <= 0 || write(viewer, buffer, static_cast<size_t>(n)) != n) {
          return;
        }
        // Only the direction from server to viewer is counted; the viewer's requests pass through
        // uncounted.
        bytes->fetch_add(static_cast<uint64_t>(n));
      }
    }
  });
  rfbClientLog = rfbClientErr = quiet;
  // 8 bits per colour, 3 colours, 4 bytes per pixel.
  rfbClient *client = rfbGetClient(8, 3, 4);
  client->appData.encodingsString = "zrle copyrect";
  client->appData.useRemoteCursor = TRUE;
  client->canHandleNewFBSize = TRUE;
  // The library keeps the host name as a heap string of its own, so the old one is freed and the
  // new one comes from strdup.
  free(client->serverHost);
  client->serverHost = strdup("127.0.0.1");
  client->serverPort = relayPort;
  if (!rfbInitClient(client, nullptr, nullptr)) {
    _exit(1);
  }
  for (;;) {
    // The timeout is in microseconds, so 0 comes back after 100 ms without data and the loop goes
    // on; a negative value or a failed message ends the process.
    const int n = WaitForMessage(client, 100000);
    if (n < 0 || (n > 0 && !HandleRFBServerMessage(client))) {
      _exit(0);
    }
  }
}

// The load's process.
void runLoad(const std::string &display)
{
  xcb_connection_t *c = xcb_connect(display.c_str(), nullptr);
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t root = screen->root;
  const xcb_gcontext_t gc = xcb_generate_id(c);
  const xcb_font_t font = xcb_generate_id(c);
  xcb_open_font(c, font, 5, "fixed");
  uint32_t gcValues[] = {0xFFFFFF, font};
  xcb_create_gc(c, gc, root, XCB_GC_FOREGROUND | XCB_GC_FONT, gcValues);
  const xcb_window_t window = xcb_generate_id(c);
  uint32_t winValues[] = {0x336699};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 200, 200, 400, 300, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                    winValues);
  xcb_map_window(c, window);
  // The fixed seed makes the load repeatable: both servers get the same rectangles in the same
  // colours. The unsigned arithmetic wraps around, which the generator relies on.
  unsigned seed = 1;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  const auto start = std::chrono::steady_clock::now();
  for (int frame = 0; frame < 300; frame++) {
    for (int i = 0; i < 20; i++) {
      uint32_t colour = next() & 0xFFFFFF;
      xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
      // The largest values still fit the screen: x 1799 + width 109 = 1908 of 1920, y 999 + height
      // 69 = 1068 of 1080.
      xcb_rectangle_t r = {static_cast<int16_t>(next() % 1800), static_cast<int16_t>(next() % 1000),
                           static_cast<uint16_t>(10 + next() % 100),
                           static_cast<uint16_t>(10 + next() % 60)};
      xcb_poly_fill_rectangle(c, root, gc, 1, &r);
    }
    uint32_t white = 0xFFFFFF;
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &white);
    const std::string text = "frame " + std::to_string(frame) + " of the load, some text to read";
    xcb_image_text_8(c, static_cast<uint8_t>(text.size()), root, gc, 20, 1060, text.c_str());
    // True at frames 29, 59 up to 299, once per second of load. x goes from 200 to 200 + 9 * 100 =
    // 1100, so the 400 wide window stays on the screen.
    if (frame % 30 == 29) {
      uint32_t position[] = {static_cast<uint32_t>(200 + (frame / 30) * 100), 200};
      xcb_configure_window(c, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
    }
    // Waiting for this reply sends the queued requests and makes sure the X server has handled
    // them, so a frame is complete before the pause.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // Due times are reckoned from the start, so a late frame does not push back the later ones.
    // The last is due at 300 * 33333 us, just under 10 seconds.
    std::this_thread::sleep_until(start + std::chrono::microseconds((frame + 1) * 33333));
  }
  xcb_disconnect(c);
  _exit(0);
}

// CPU values are seconds used within a window, not totals: idleCpu over the 10 quiet seconds,
// serverCpu and xCpu over the load and the second after it. bytes covers that second window too.
struct Figures
{
  double serverCpu, xCpu, idleCpu;
  uint64_t bytes;
};

// Runs one server: serverCpu() reads its CPU seconds so far.
// Starts this program again in another role (no fork of a process with running threads).
pid_t spawnSelf(const std::vector<std::string> &args)
{
  // After fork the child has just the calling thread, and locks held by others would stay locked.
  // The exec replaces it with a fresh program that main sends to the role named in args.
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char *> argv;
    static std::string self = "/proc/self/exe";
    argv.push_back(const_cast<char *>(self.c_str()));
    for (const std::string &a : args) {
      argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  return pid;
}

// Gives 0 while the reader has not yet written the file.
uint64_t readCount(const std::string &file)
{
  std::ifstream in(file);
  unsigned long long n = 0;
  in >> n;
  return n;
}

// serverCpu is a function because the two servers are read differently: velmar's runs in this
// process, x11vnc by its pid. The idle window comes first, then the load, both with the reader
// connected.
Figures measure(const std::string &display, uint16_t serverPort,
                const std::function<double()> &serverCpu)
{
  const std::string countFile = "/tmp/desktop_load_bench." + std::to_string(getpid());
  const pid_t reader = spawnSelf({"--reader", std::to_string(serverPort), countFile});
  // Time for the reader to connect and take the first full screen, so that these costs stay out of
  // the idle figure.
  sleep(3);
  const pid_t xPid = xServerPid();
  Figures f;
  double s0 = serverCpu();
  sleep(10);
  f.idleCpu = serverCpu() - s0;
  s0 = serverCpu();
  const double x0 = cpuSecondsOf(xPid);
  // The baseline is taken just before the load starts, which leaves the first picture out of the
  // byte count.
  const uint64_t b0 = readCount(countFile);
  const pid_t load = spawnSelf({"--load", display});
  waitpid(load, nullptr, 0);
  // Lets the server send what is still pending, and the reader, which reports every 100 ms, write
  // its final count.
  sleep(1);
  f.serverCpu = serverCpu() - s0;
  f.xCpu = cpuSecondsOf(xPid) - x0;
  f.bytes = readCount(countFile) - b0;
  // The reader loops without an end of its own, so it is killed, then reaped; after that nobody
  // rewrites the count file and it can be removed.
  kill(reader, SIGKILL);
  waitpid(reader, nullptr, 0);
  unlink(countFile.c_str());
  return f;
}

} // namespace

int main(int argc, char **argv)
{
  // A write to a closed connection then returns an error instead of ending the process. The
  // setting survives exec, so the reader and the load have it too.
  signal(SIGPIPE, SIG_IGN);
  // The roles are sorted out before any X server is started, since spawnSelf runs this same main
  // in the children.
  if (argc == 4 && strcmp(argv[1], "--reader") == 0) {
    runReader(static_cast<uint16_t>(atoi(argv[2])), argv[3]);
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "--load") == 0) {
    runLoad(argv[2]);
    return 0;
  }
  Figures velmar, x11vnc;
  {
    PrivateXServer server;
    if (!server.start("1920x1080x24").empty()) {
      return 1;
    }
    QuietLogger logger;
    LogWriter log(&logger);
    NoEvents events;
    ApplicationDesktopFactory factory(server.name());
    RfbClientManager manager([](const std::string &) { return true; }, &events, &log, &factory);
    TcpListener listener;
    // Accepting needs its own thread: the reader that connects is started inside measure, which
    // keeps this thread busy until the end.
    std::thread acceptor([&] {
      const int fd = listener.accept(30000);
      if (fd >= 0) {
        manager.acceptConnection(std::shared_ptr<Channel>(new TcpChannel(fd)), "reader",
                                 ViewAreaChoice(), true, false);
      }
    });
    velmar = measure(server.name(), listener.port(), [] { return ownCpuSeconds(); });
    // Joined before the clients are dropped, so that no connection is handed to the manager
    // afterwards.
    acceptor.join();
    manager.dropAllClients();
  }
  {
    PrivateXServer server;
    if (!server.start("1920x1080x24").empty()) {
      return 1;
    }
    uint16_t port;
    {
      // Asks the system for an unused port and gives it up at the end of the block, before x11vnc
      // is told to listen on it.
      TcpListener probe;
      port = probe.port();
    }
    // The child turns into x11vnc itself, without a shell between, so vnc is the pid whose CPU is
    // read and which is ended below. The reader's retries cover its start-up time.
    const pid_t vnc = fork();
    if (vnc == 0) {
      const int devNull = open("/dev/null", O_WRONLY);
      dup2(devNull, 1);
      dup2(devNull, 2);
      const std::string portText = std::to_string(port);
      execlp("x11vnc", "x11vnc", "-display", server.name().c_str(), "-localhost", "-nopw",
             "-forever", "-shared", "-norc", "-quiet", "-rfbport", portText.c_str(),
             static_cast<char *>(nullptr));
      _exit(127);
    }
    x11vnc = measure(server.name(), port, [vnc] { return cpuSecondsOf(vnc); });
    kill(vnc, SIGTERM);
    waitpid(vnc, nullptr, 0);
  }
  printf("%-8s %14s %12s %12s %16s\n", "server", "server CPU s", "X CPU s", "bytes", "idle CPU s/10s");
  printf("%-8s %14.2f %12.2f %12llu %16.2f\n", "velmar", velmar.serverCpu, velmar.xCpu,
         static_cast<unsigned long long>(velmar.bytes), velmar.idleCpu);
  printf("%-8s %14.2f %12.2f %12llu %16.2f\n", "x11vnc", x11vnc.serverCpu, x11vnc.xCpu,
         static_cast<unsigned long long>(x11vnc.bytes), x11vnc.idleCpu);
  return 0;
}
