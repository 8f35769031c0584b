// The clipboard against xclip, another X client that reads and writes CLIPBOARD.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <xcb/xcb.h>

#include "platform/XConnection.h"

#include "platform/PrivateXServer.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/Utf8Codec.h"
#include "rfb/desktop/SelectionReader.h"
#include "rfb/desktop/WindowsClipboard.h"
#include "support/RequirePeer.h"

namespace {

// Collects the texts that the clipboard reports.
class TextCollector : public ClipboardListener
{
public:
  void onLocalClipboardChanged(const StringStorage *text) override
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_texts.push_back(Utf8Codec::toUtf8(std::wstring(text->getString(), text->getLength())));
    m_changed.notify_all();
  }

  // The next text reported (waits up to 90 s); "<none>" when none came.
  std::string next()
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Generous: a text of 4 MiB read in pieces under ThreadSanitizer on a loaded machine has
    // taken more than 20 s.
    if (!m_changed.wait_for(lock, std::chrono::seconds(90), [this] { return !m_texts.empty(); })) {
      return "<none>";
    }
    std::string text = m_texts.front();
    m_texts.erase(m_texts.begin());
    return text;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_texts;
};

// Runs xclip with the input on its standard input; its standard output.
std::string runXclip(const std::string &display, const std::vector<std::string> &args,
                     const std::string &input, bool waitForIt = true)
{
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    return "<pipe failed>";
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    // xclip -i stays in the background as the owner: it must not hold the output pipe.
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(waitForIt ? out[1] : devNull, 1);
    std::vector<const char *> argv = {"xclip", "-display", display.c_str(), "-selection",
                                      "clipboard"};
    for (const std::string &a : args) {
      argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);
    ::execvp("xclip", const_cast<char *const *>(argv.data()));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  size_t written = 0;
  while (written < input.size()) {
    const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
    if (n <= 0) {
      break;
    }
    written += static_cast<size_t>(n);
  }
  ::close(in[1]);
  std::string output;
  if (waitForIt) {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof(buffer))) > 0) {
      output.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return output;
}

// A clipboard manager: owns CLIPBOARD_MANAGER and, asked to SAVE_TARGETS, fetches the
// CLIPBOARD text (UTF8_STRING) before it answers.
class FakeClipboardManager
{
public:
  explicit FakeClipboardManager(const std::string &display)
    : m_x(display), m_c(m_x.get()), m_thread()
  {
    m_window = xcb_generate_id(m_c);
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, m_x.screen()->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    m_manager = m_x.internAtom("CLIPBOARD_MANAGER");
    m_saveTargets = m_x.internAtom("SAVE_TARGETS");
    m_clipboard = m_x.internAtom("CLIPBOARD");
    m_utf8 = m_x.internAtom("UTF8_STRING");
    m_property = m_x.internAtom("SAVED");
    xcb_set_selection_owner(m_c, m_window, m_manager, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    m_thread = std::thread([this] { run(); });
  }

  ~FakeClipboardManager()
  {
    m_stop = true;
    m_thread.join();
  }

  // The text saved (waits up to 20 s).
  std::string saved()
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait_for(lock, std::chrono::seconds(20), [this] { return m_hasSaved; });
    return m_saved;
  }

private:
  void run()
  {
    xcb_selection_request_event_t pending = {};
    while (!m_stop) {
      pollfd p = {xcb_get_file_descriptor(m_c), POLLIN, 0};
      ::poll(&p, 1, 20);
      while (xcb_generic_event_t *event = xcb_poll_for_event(m_c)) {
        const uint8_t type = event->response_type & 0x7F;
        if (type == XCB_SELECTION_REQUEST) {
          pending = *reinterpret_cast<xcb_selection_request_event_t *>(event);
          if (pending.target == m_saveTargets) {
            xcb_convert_selection(m_c, m_window, m_clipboard, m_utf8, m_property,
                                  XCB_CURRENT_TIME);
          }
        } else if (type == XCB_SELECTION_NOTIFY) {
          auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(event);
          std::string text;
          if (notify->property != XCB_NONE) {
            xcb_get_property_reply_t *reply = xcb_get_property_reply(
              m_c, xcb_get_property(m_c, 1, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                    1 << 20),
              nullptr);
            if (reply != nullptr) {
              text.assign(static_cast<const char *>(xcb_get_property_value(reply)),
                          static_cast<size_t>(xcb_get_property_value_length(reply)));
              free(reply);
            }
          }
          xcb_selection_notify_event_t answer = {};
          answer.response_type = XCB_SELECTION_NOTIFY;
          answer.requestor = pending.requestor;
          answer.selection = pending.selection;
          answer.target = pending.target;
          answer.property = pending.property;
          answer.time = pending.time;
          xcb_send_event(m_c, 0, pending.requestor, 0, reinterpret_cast<const char *>(&answer));
          std::lock_guard<std::mutex> lock(m_mutex);
          m_saved = text;
          m_hasSaved = true;
          m_done.notify_all();
        }
        free(event);
      }
      xcb_flush(m_c);
    }
  }

  XConnection m_x;
  xcb_connection_t *m_c;
  xcb_window_t m_window;
  xcb_atom_t m_manager, m_saveTargets, m_clipboard, m_utf8, m_property;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_hasSaved = false;
  std::string m_saved;
  std::thread m_thread;
};

// Asks for the CLIPBOARD text as UTF8_STRING and gives the type of the property the owner
// answers with, without taking the value ("INCR" for a transfer in chunks).
std::string answerType(const std::string &display)
{
  XConnection x(display);
  xcb_connection_t *c = x.get();
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.screen()->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t property = x.internAtom("ANSWER");
  xcb_convert_selection(c, window, x.internAtom("CLIPBOARD"), x.internAtom("UTF8_STRING"),
                        property, XCB_CURRENT_TIME);
  xcb_flush(c);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    xcb_generic_event_t *event = xcb_poll_for_event(c);
    if (event == nullptr) {
      pollfd p = {xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&p, 1, 20);
      continue;
    }
    const bool notified = (event->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
    free(event);
    if (notified) {
      xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
      xcb_get_atom_name_reply_t *name =
        xcb_get_atom_name_reply(c, xcb_get_atom_name(c, reply ? reply->type : 0), nullptr);
      std::string type = name ? std::string(xcb_get_atom_name_name(name),
                                            static_cast<size_t>(xcb_get_atom_name_name_length(name)))
                              : "<none>";
      free(name);
      free(reply);
      return type;
    }
  }
  return "<no answer>";
}

// An owner that the test steps by hand, sending a text in chunks the way xclip does: an
// empty INCR property (no size announced), then the next chunk for every deletion on the
// requestor window, whichever property was deleted, and an empty chunk at the end.
class SteppedOwner
{
public:
  SteppedOwner(const std::string &display, const std::string &text, size_t chunk)
    : m_x(display), m_c(m_x.get()), m_text(text), m_chunk(chunk)
  {
    m_window = xcb_generate_id(m_c);
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, m_x.screen()->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    m_clipboard = m_x.internAtom("CLIPBOARD");
    m_incr = m_x.internAtom("INCR");
  }

  // Takes the selection; returns once the server has made it the owner.
  void take()
  {
    xcb_set_selection_owner(m_c, m_window, m_clipboard, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
  }

  // Handles the events that come within |ms|.
  void pump(int ms)
  {
    pollfd p = {xcb_get_file_descriptor(m_c), POLLIN, 0};
    ::poll(&p, 1, ms);
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_c)) {
      handle(event);
      free(event);
    }
    xcb_flush(m_c);
  }

  bool answered() const { return m_requestor != XCB_NONE; }

private:
  void handle(xcb_generic_event_t *event)
  {
    const uint8_t type = event->response_type & 0x7F;
    if (type == XCB_SELECTION_REQUEST && !answered()) {
      auto *request = reinterpret_cast<xcb_selection_request_event_t *>(event);
      m_requestor = request->requestor;
      m_property = request->property;
      const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_change_window_attributes(m_c, m_requestor, XCB_CW_EVENT_MASK, &mask);
      xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_requestor, m_property, m_incr, 32, 0,
                          nullptr);
      xcb_selection_notify_event_t notify = {};
      notify.response_type = XCB_SELECTION_NOTIFY;
      notify.requestor = request->requestor;
      notify.selection = request->selection;
      notify.target = request->target;
      notify.property = request->property;
      notify.time = request->time;
      xcb_send_event(m_c, 0, m_requestor, 0, reinterpret_cast<const char *>(&notify));
      m_target = request->target;
    } else if (type == XCB_PROPERTY_NOTIFY && answered() && m_offset <= m_text.size()) {
      auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
      if (notify->window != m_requestor || notify->state != XCB_PROPERTY_DELETE) {
        return;
      }
      const size_t piece = std::min(m_chunk, m_text.size() - m_offset);
      xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_requestor, m_property, m_target, 8,
                          static_cast<uint32_t>(piece), m_text.data() + m_offset);
      m_offset += piece == 0 ? 1 : piece;
    }
  }

  XConnection m_x;
  xcb_connection_t *m_c;
  std::string m_text;
  size_t m_chunk;
  xcb_window_t m_window;
  xcb_atom_t m_clipboard, m_incr, m_target = XCB_NONE, m_property = XCB_NONE;
  xcb_window_t m_requestor = XCB_NONE;
  size_t m_offset = 0;
};

class WindowsClipboardTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const std::string error = m_server.start();
    VELMAR_REQUIRE_PEER(error.empty(), "Xvfb: " << error);
    m_clipboard.reset(new WindowsClipboard(&m_texts, &m_log, m_server.name()));
  }

  // xclip takes the selection with the text (it stays as the owner in the background).
  // Starts an xclip that owns CLIPBOARD with the text, and returns once it has taken the
  // selection, so that xclips started one after the other own it in that order.
  void xclipSets(const std::string &text)
  {
    XConnection x(m_server.name());
    const xcb_atom_t clipboard = x.internAtom("CLIPBOARD");
    auto owner = [&] {
      xcb_get_selection_owner_reply_t *reply = xcb_get_selection_owner_reply(
        x.get(), xcb_get_selection_owner(x.get(), clipboard), nullptr);
      const xcb_window_t window = reply ? reply->owner : XCB_NONE;
      std::free(reply);
      return window;
    };
    const xcb_window_t before = owner();
    runXclip(m_server.name(), {"-i"}, text, false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (owner() == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(owner(), before) << "xclip never took the clipboard";
  }
  std::string xclipReads() { return runXclip(m_server.name(), {"-o"}, ""); }

  void weSet(const std::string &text)
  {
    StringStorage wide(Utf8Codec::toWide(text).c_str());
    m_clipboard->writeToClipBoard(&wide);
    // Our own text comes back once we own the selection.
    ASSERT_EQ(m_texts.next(), text);
  }

  PrivateXServer m_server;
  LogWriter m_log{nullptr};
  TextCollector m_texts;
  std::unique_ptr<WindowsClipboard> m_clipboard;
};

std::string largeText(size_t bytes)
{
  std::string text;
  const std::string line = "0123456789 abcdefghijklmnopqrstuvwxyz äöü 你好\n";
  while (text.size() + line.size() <= bytes) {
    text += line;
  }
  text.append(bytes - text.size(), 'x');
  return text;
}

TEST_F(WindowsClipboardTest, TextsBothWays)
{
  const std::vector<std::string> texts = {
    "你好，世界 😀", "first\nsecond\r\nthird\rfourth\n\n", largeText(1024 * 1024)};
  for (const std::string &text : texts) {
    xclipSets(text);
    EXPECT_TRUE(m_texts.next() == text) << text.size();
    weSet(text + "!");
    EXPECT_TRUE(xclipReads() == text + "!") << text.size();
  }
  StringStorage last;
  m_clipboard->readFromClipBoard(&last);
  EXPECT_EQ(Utf8Codec::toUtf8(last.getString()), texts.back() + "!");
}

TEST_F(WindowsClipboardTest, TextGoesToTheClipboardManagerAtTheEnd)
{
  FakeClipboardManager manager(m_server.name());
  weSet("keep me \xF0\x9F\x98\x80");
  m_clipboard.reset();
  EXPECT_EQ(manager.saved(), "keep me \xF0\x9F\x98\x80");
}

TEST_F(WindowsClipboardTest, LostServerIsReported)
{
  m_server.stop();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!m_clipboard->hasFailed() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(m_clipboard->hasFailed());
  // Ends promptly without its server.
  m_clipboard.reset();
}

TEST_F(WindowsClipboardTest, LargeTextsGoOutInChunks)
{
  weSet("small");
  EXPECT_EQ(answerType(m_server.name()), "UTF8_STRING");
  weSet(largeText(1024 * 1024));
  // Requestors that take nothing and go: the clipboard serves the next one all the same.
  EXPECT_EQ(answerType(m_server.name()), "INCR");
  EXPECT_EQ(answerType(m_server.name()), "INCR");
  EXPECT_TRUE(xclipReads() == largeText(1024 * 1024));
}

TEST_F(WindowsClipboardTest, StringTargetIsLatin1)
{
  weSet("Grüße €");
  EXPECT_EQ(runXclip(m_server.name(), {"-o", "-t", "STRING"}, ""), "Gr\xFC\xDF" "e ?");
  EXPECT_EQ(runXclip(m_server.name(), {"-o", "-t", "TARGETS"}, ""),
            "TARGETS\nUTF8_STRING\nSTRING\n");
}

// A transfer given up for a new owner leaves the next one whole: the old owner, still
// sending its chunks, answers every deletion on its requestor window; had both transfers one
// window, the deletions of each would make the other skip chunks and end early.
TEST_F(WindowsClipboardTest, AnAbandonedTransferLeavesTheNextWhole)
{
  SteppedOwner first(m_server.name(), largeText(512 * 1024), 4096);
  first.take();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!first.answered() && std::chrono::steady_clock::now() < deadline) {
    first.pump(20);
  }
  ASSERT_TRUE(first.answered()) << "the clipboard never asked for the first text";

  const std::string second = "second " + largeText(256 * 1024);
  SteppedOwner next(m_server.name(), second, 4096);
  next.take();
  std::atomic<bool> done{false};
  std::thread owners([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done.load() && std::chrono::steady_clock::now() < end) {
      first.pump(1);
      next.pump(1);
    }
  });
  const std::string text = m_texts.next();
  done.store(true);
  owners.join();
  EXPECT_EQ(text.size(), second.size());
  EXPECT_TRUE(text == second);
}

TEST_F(WindowsClipboardTest, TextAboveTheLimitIsDropped)
{
  xclipSets(largeText(SelectionReader::MAX_TEXT_BYTES + 1));
  xclipSets(largeText(SelectionReader::MAX_TEXT_BYTES + 1024 * 1024));
  // The next text reported is the small one that follows: the large one never came.
  xclipSets("small");
  const std::string next = m_texts.next();
  EXPECT_EQ(next.size(), 5u);
  EXPECT_TRUE(next == "small");
  EXPECT_LE(m_clipboard->largestReadBuffer(), SelectionReader::MAX_TEXT_BYTES);
}

TEST_F(WindowsClipboardTest, TextAtTheLimitArrives)
{
  const std::string text = largeText(SelectionReader::MAX_TEXT_BYTES);
  xclipSets(text);
  EXPECT_EQ(m_texts.next().size(), text.size());
}

} // namespace
