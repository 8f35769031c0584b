/*
 * Keeps the X CLIPBOARD selection in step with the program, on one thread with its own X
 * connection. A text from writeToClipBoard() waits in m_pending until the thread takes it, claims
 * the selection and serves other clients' requests. When another client takes the selection, the
 * thread asks for its text, collects it through a SelectionReader, stores it in m_lastText and
 * tells the listener. Only the pending and last texts cross threads, under m_lock; Session belongs
 * to the thread alone. An eventfd wakes the thread for new text and for a stop.
 */
#include "rfb/desktop/WindowsClipboard.h"

#include <cstdlib>
#include <cstring>
#include <list>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "platform/ElapsedTimer.h"
#include "platform/XConnection.h"
#include "rfb/common/AutoLock.h"
#include "rfb/common/Exception.h"
#include "rfb/common/Utf8Codec.h"
#include "rfb/desktop/SelectionReader.h"

namespace {

// xcb hands out replies allocated with malloc, so they are released with free. A failed request
// gives a null reply, which each user has to test.
template <class T> using CPtr = std::unique_ptr<T, decltype(&std::free)>;

// Texts above this size go out in chunks of this size.
const size_t INCR_CHUNK = 256 * 1024;
// Reading a property: at most this many bytes per request.
const uint32_t READ_PIECE = 256 * 1024;
// How long the end waits for a clipboard manager to take the text.
const uint64_t MANAGER_WAIT_MS = 2000;

std::string toLatin1(const std::string &utf8)
{
  const std::wstring wide = Utf8Codec::toWide(utf8);
  std::string out;
  out.reserve(wide.size());
  for (wchar_t c : wide) {
    // Code points up to 0xFF are the Latin-1 bytes themselves: U+00E9 becomes byte 0xE9, while
    // U+20AC has no place there and becomes '?'.
    out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
  }
  return out;
}

} // namespace

// Everything that lives on the clipboard's thread.
struct WindowsClipboard::Session
{
  // A large text going out in chunks to one requestor.
  struct Outgoing
  {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    // A copy of its own, so a newer clipboard text does not change a transfer already under way.
    std::string data;
    // Bytes of data already written to the requestor's property.
    size_t offset;
    bool finished;
  };

  explicit Session(const std::string &displayName)
    : x(displayName), reader(SelectionReader::Atoms{0, 0, 0})
  {
    // The reader was built with zero atoms because the real ones can be asked for only once the
    // connection x exists; it is replaced below when they are known.
    c = x.get();
    clipboard = x.internAtom("CLIPBOARD");
    utf8String = x.internAtom("UTF8_STRING");
    string = XCB_ATOM_STRING;
    targets = x.internAtom("TARGETS");
    incr = x.internAtom("INCR");
    manager = x.internAtom("CLIPBOARD_MANAGER");
    saveTargets = x.internAtom("SAVE_TARGETS");
    property = x.internAtom("VELMAR_SELECTION");
    reader = SelectionReader(SelectionReader::Atoms{utf8String, string, incr});

    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (xfixes == nullptr || !xfixes->present) {
      throw std::runtime_error("The X server has no XFIXES extension");
    }
    xfixesEventBase = xfixes->first_event;
    // The XFIXES protocol wants the client to announce its version before it uses other requests
    // of the extension.
    CPtr<xcb_xfixes_query_version_reply_t> version(
      xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr), &std::free);
    if (!version) {
      throw std::runtime_error("The X server's XFIXES extension does not answer");
    }
    // A window that is never mapped: it owns the selection and receives its events. The values
    // must stand in the order of their mask bits, override-redirect before event mask.
    window = xcb_generate_id(c);
    const uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.screen()->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_xfixes_select_selection_input(
      c, window, clipboard,
      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // A round trip: the selection is watched once this returns.
    CPtr<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr),
      &std::free);
    if (!owner) {
      throw std::runtime_error("The X server does not answer");
    }
    // Asked for after the watch was set up, so an owner change is either in this answer or arrives
    // as an event, and none falls between the two.
    initialOwner = owner->owner;
  }

  ~Session()
  {
    // The windows are destroyed while the connection is still open; x closes after this body, when
    // the members go.
    dropRequestor();
    xcb_destroy_window(c, window);
    xcb_flush(c);
  }

  // A window of its own for each transfer: an owner still busy with an abandoned transfer
  // writes into a window that is gone (it learns so from its error), and the deletions of the
  // current transfer are the only ones on the new window. Owners that send their next chunk on
  // any deletion on the requestor window, whatever the property, would otherwise skip chunks
  // of the current transfer for every deletion of the other and end it early.
  void newRequestor()
  {
    dropRequestor();
    requestor = xcb_generate_id(c);
    const uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, requestor, x.screen()->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  }

  void dropRequestor()
  {
    if (requestor != XCB_NONE) {
      xcb_destroy_window(c, requestor);
      requestor = XCB_NONE;
    }
  }

  // Declared first, so it is constructed before and destroyed after everything that uses the
  // connection.
  XConnection x;
  xcb_connection_t *c;
  xcb_atom_t clipboard, utf8String, string, targets, incr, manager, saveTargets;
  // Where owners put the text, on the requestor window of the transfer.
  xcb_atom_t property;
  uint8_t xfixesEventBase;
  xcb_window_t window;
  // The window of the transfer being read, XCB_NONE when there is none.
  xcb_window_t requestor = XCB_NONE;
  xcb_window_t initialOwner;
  SelectionReader reader;
  // The format last asked for, UTF8_STRING or STRING; an answer for another target is ignored.
  xcb_atom_t readingTarget = XCB_NONE;
  // True while requests for the clipboard are answered with ownText.
  bool owning = false;
  bool savedByManager = false;
  std::string ownText;
  std::list<Outgoing> outgoing;
};

WindowsClipboard::WindowsClipboard(ClipboardListener *clipboardListener, LogWriter *log,
                                   const std::string &displayName)
  : m_listener(clipboardListener), m_log(log), m_displayName(displayName),
    m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_started(false), m_failed(false),
    m_largestReadBuffer(0), m_hasPending(false)
{
  if (m_wakeFd < 0) {
    throw Exception(L"Cannot create the clipboard's wake-up descriptor");
  }
  // The thread reports back through m_ready in both cases; m_started tells which one it was.
  resume();
  m_ready.waitForEvent();
  if (!m_started.load()) {
    // The destructor will not run after the throw, so the thread is joined and the descriptor
    // closed here.
    wait();
    ::close(m_wakeFd);
    StringStorage message(L"Cannot watch the clipboard: ");
    message.appendString(m_startError.getString());
    throw Exception(message.getString());
  }
}

WindowsClipboard::~WindowsClipboard()
{
  // The thread must have ended before the descriptor closes, since it polls and reads it.
  terminate();
  wait();
  ::close(m_wakeFd);
}

void WindowsClipboard::wakeForStop()
{
  // Adds one to the eventfd counter, which ends the thread's poll. Several wake-ups before it runs
  // merge into one, so the woken thread checks both the stop flag and m_pending.
  const uint64_t one = 1;
  ssize_t ignored = ::write(m_wakeFd, &one, sizeof(one));
  (void)ignored;
}

void WindowsClipboard::writeToClipBoard(const StringStorage *text)
{
  {
    AutoLock al(&m_lock);
    // Only the newest text is kept: a second write before the thread wakes replaces the first.
    m_pending = *text;
    m_hasPending = true;
  }
  wakeForStop();
}

void WindowsClipboard::readFromClipBoard(StringStorage *out)
{
  // Gives the text last published by the thread, without asking the X server.
  AutoLock al(&m_lock);
  *out = m_lastText;
}

namespace {

// Answers a conversion request. XCB_NONE as property tells the requestor that it was refused;
// otherwise the data must already be in that property when this is sent.
void sendSelectionNotify(xcb_connection_t *c, const xcb_selection_request_event_t *request,
                         xcb_atom_t property)
{
  xcb_selection_notify_event_t notify;
  std::memset(&notify, 0, sizeof(notify));
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request->time;
  notify.requestor = request->requestor;
  notify.selection = request->selection;
  notify.target = request->target;
  notify.property = property;
  xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char *>(&notify));
}

// Reads the property's header: type, format and size in bytes, without its value.
bool propertyHeader(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property,
                    uint32_t *type, uint8_t *format, uint32_t *bytes)
{
  // A requested length of 0 returns no value and puts the whole size in bytes_after. A missing
  // property still answers, with type XCB_NONE and 0 bytes; only a failed request, such as one on
  // a window that is gone, returns false.
  CPtr<xcb_get_property_reply_t> reply(
    xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY,
                                               0, 0),
                           nullptr),
    &std::free);
  if (!reply) {
    return false;
  }
  *type = reply->type;
  *format = reply->format;
  *bytes = reply->bytes_after;
  return true;
}

} // namespace

void WindowsClipboard::execute()
{
  std::unique_ptr<Session> s;
  try {
    s.reset(new Session(m_displayName));
  } catch (const std::exception &e) {
    m_startError.setString(Utf8Codec::toWide(e.what()).c_str());
    m_ready.notify();
    return;
  }
  m_log->info(L"clipboard thread id = %d", static_cast<int>(::gettid()));
  // Set before the notify, because the constructor tests it as soon as it wakes.
  m_started.store(true);
  m_ready.notify();

  auto notifyListener = [&](const StringStorage &text) {
    {
      // The lock is released before the listener is called, so the listener can use
      // readFromClipBoard() and writeToClipBoard().
      AutoLock al(&m_lock);
      m_lastText = text;
    }
    if (m_listener != nullptr) {
      m_listener->onLocalClipboardChanged(&text);
    }
  };

  auto requestText = [&](xcb_atom_t target, xcb_timestamp_t time) {
    // Starting a request abandons the one before it: the reader is emptied and the old requestor
    // window destroyed, so late answers to it no longer match.
    s->reader.reset();
    s->readingTarget = target;
    s->newRequestor();
    xcb_convert_selection(s->c, s->requestor, s->clipboard, target, s->property, time);
  };

  // Reads the property as the reader says; a finished transfer goes to the listener.
  auto handleProperty = [&]() {
    uint32_t type = 0, bytes = 0;
    uint8_t format = 0;
    if (!propertyHeader(s->c, s->requestor, s->property, &type, &format, &bytes)) {
      return;
    }
    // Taken before onProperty(), which may itself switch the reader to an incremental transfer.
    const bool incremental = s->reader.isIncremental();
    const SelectionReader::Action action = s->reader.onProperty(type, format, bytes);
    // The INCR property carries one 32-bit number, the owner's estimate of the size to come, which
    // the reader gets before any data.
    if (action == SelectionReader::START_INCREMENTAL && format == 32 && bytes >= 4) {
      CPtr<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(s->c, xcb_get_property(s->c, 0, s->requestor, s->property, type, 0, 1),
                               nullptr),
        &std::free);
      if (reply && xcb_get_property_value_length(reply.get()) >= 4) {
        s->reader.onIncrementalSize(
          *static_cast<const uint32_t *>(xcb_get_property_value(reply.get())));
      }
    }
    if (action == SelectionReader::READ) {
      uint32_t offset = 0;
      while (offset < bytes) {
        // X counts offset and length in units of 4 bytes. A text of 600000 bytes is read as
        // 262144, 262144 and 75712 bytes at offsets 0, 65536 and 131072. Full pieces are multiples
        // of 4, so offset / 4 is exact, and the length is rounded up for an odd tail.
        const uint32_t piece = std::min(READ_PIECE, bytes - offset);
        CPtr<xcb_get_property_reply_t> reply(
          xcb_get_property_reply(s->c,
                                 xcb_get_property(s->c, 0, s->requestor, s->property, type,
                                                  offset / 4, (piece + 3) / 4),
                                 nullptr),
          &std::free);
        if (!reply) {
          break;
        }
        const int length = xcb_get_property_value_length(reply.get());
        if (length <= 0) {
          break;
        }
        s->reader.onData(static_cast<const uint8_t *>(xcb_get_property_value(reply.get())),
                         static_cast<size_t>(length));
        offset += static_cast<uint32_t>(length);
      }
      // A read that stopped early is marked, so the part received is not taken for the whole text.
      if (offset < bytes) {
        s->reader.cutShort();
      }
    }
    // Deleting the property is the signal to the owner: in an incremental transfer it asks for the
    // next chunk. It therefore happens after the reading, and also when the reading failed.
    xcb_delete_property(s->c, s->requestor, s->property);
    // A text in a single property is complete now. For an incremental one finish() is not called
    // here; the reader itself has to report the end through isDone().
    if (!incremental && action == SelectionReader::READ) {
      s->reader.finish();
    }
    m_largestReadBuffer.store(std::max(m_largestReadBuffer.load(), s->reader.peakCapacity()));
    if (s->reader.isDone()) {
      StringStorage text;
      // A text that the reader rejects leaves m_lastText as it was, and the listener hears
      // nothing.
      if (s->reader.takeText(&text)) {
        notifyListener(text);
      } else {
        m_log->detail(L"A clipboard text was dropped (too large or not a text)");
      }
      s->reader.reset();
      s->readingTarget = XCB_NONE;
      s->dropRequestor();
    }
  };

  auto serveRequest = [&](const xcb_selection_request_event_t *request) {
    // Old clients may leave the property empty; by convention the target's name then serves as the
    // property.
    const xcb_atom_t property = request->property != XCB_NONE ? request->property
                                                              : request->target;
    if (!s->owning || request->selection != s->clipboard) {
      sendSelectionNotify(s->c, request, XCB_NONE);
      return;
    }
    // TARGETS is the question which formats are on offer, answered with a list of atoms.
    if (request->target == s->targets) {
      const xcb_atom_t list[] = {s->targets, s->utf8String, s->string};
      xcb_change_property(s->c, XCB_PROP_MODE_REPLACE, request->requestor, property,
                          XCB_ATOM_ATOM, 32, 3, list);
      sendSelectionNotify(s->c, request, property);
      return;
    }
    if (request->target != s->utf8String && request->target != s->string) {
      sendSelectionNotify(s->c, request, XCB_NONE);
      return;
    }
    std::string data = request->target == s->string ? toLatin1(s->ownText) : s->ownText;
    // Measured after the conversion, so the same text can go whole as STRING and in chunks as
    // UTF-8. Exactly 262144 bytes still go in one property.
    if (data.size() > INCR_CHUNK) {
      // The requestor's deletions drive the chunks; its end drops what it did not take.
      const uint32_t values[] = {XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
      // Selected before the INCR property is written, so the requestor's first deletion cannot be
      // missed. The mask is this client's own and leaves the requestor's event selection alone.
      xcb_change_window_attributes(s->c, request->requestor, XCB_CW_EVENT_MASK, values);
      // A repeated request for the same property replaces the older transfer; otherwise
      // continueOutgoing(), which serves the first match, would go on sending the old text.
      s->outgoing.remove_if([&](const Session::Outgoing &o) {
        return o.requestor == request->requestor && o.property == property;
      });
      const uint32_t size = static_cast<uint32_t>(data.size());
      xcb_change_property(s->c, XCB_PROP_MODE_REPLACE, request->requestor, property, s->incr,
                          32, 1, &size);
      s->outgoing.push_back(
        Session::Outgoing{request->requestor, property, request->target, std::move(data), 0,
                          false});
    } else {
      xcb_change_property(s->c, XCB_PROP_MODE_REPLACE, request->requestor, property,
                          request->target, 8, static_cast<uint32_t>(data.size()), data.data());
    }
    // Sent after the property was written, because the requestor reads it on this event.
    sendSelectionNotify(s->c, request, property);
  };

  // The requestor deleted the property: the next chunk, or the end of the transfer.
  auto continueOutgoing = [&](const xcb_property_notify_event_t *event) {
    for (auto it = s->outgoing.begin(); it != s->outgoing.end(); ++it) {
      if (it->requestor != event->window || it->property != event->atom) {
        continue;
      }
      // A text of 600000 bytes goes out as 262144, 262144 and 75712 bytes, one for each deletion.
      // The fourth deletion gives a piece of 0, and that empty property tells the requestor the
      // text is complete.
      const size_t piece = std::min(INCR_CHUNK, it->data.size() - it->offset);
      xcb_change_property(s->c, XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type, 8,
                          static_cast<uint32_t>(piece), it->data.data() + it->offset);
      it->offset += piece;
      if (piece == 0) {
        const xcb_window_t requestor = it->requestor;
        s->outgoing.erase(it);
        // The window's events are given up only when no other transfer goes to the same window,
        // since that one still depends on its deletions.
        bool stillUsed = false;
        for (const Session::Outgoing &other : s->outgoing) {
          stillUsed = stillUsed || other.requestor == requestor;
        }
        if (!stillUsed) {
          const uint32_t values[] = {XCB_EVENT_MASK_NO_EVENT};
          xcb_change_window_attributes(s->c, requestor, XCB_CW_EVENT_MASK, values);
        }
      }
      return;
    }
  };

  auto takePending = [&]() {
    StringStorage text;
    {
      AutoLock al(&m_lock);
      if (!m_hasPending) {
        return;
      }
      m_hasPending = false;
      text = m_pending;
    }
    // Converted outside the lock, so writeToClipBoard() waits at most for a copy of the text.
    s->ownText = Utf8Codec::toUtf8(std::wstring(text.getString(), text.getLength()));
    s->owning = true;
    xcb_set_selection_owner(s->c, s->window, s->clipboard, XCB_CURRENT_TIME);
  };

  auto handleEvent = [&](xcb_generic_event_t *event) {
    // The top bit marks events sent by another client, as selection answers are; without the mask
    // they would match no type.
    const uint8_t type = event->response_type & 0x7F;
    if (type == s->xfixesEventBase + XCB_XFIXES_SELECTION_NOTIFY) {
      auto *e = reinterpret_cast<xcb_xfixes_selection_notify_event_t *>(event);
      if (e->selection == s->clipboard) {
        // Confirms that this window took the selection. A text written by the program is thus
        // published to the listener in the same way as one from another client.
        if (e->owner == s->window) {
          StringStorage own(Utf8Codec::toWide(s->ownText).c_str());
          notifyListener(own);
        } else {
          s->owning = false;
          // No owner means that the former one gave up the selection or went away; there is
          // nothing to ask for and the last text stays.
          if (e->owner != XCB_NONE) {
            requestText(s->utf8String, e->selection_timestamp);
          }
        }
      }
    } else if (type == XCB_SELECTION_NOTIFY) {
      auto *e = reinterpret_cast<xcb_selection_notify_event_t *>(event);
      // Any answer from the manager ends the wait at shutdown, whatever property it names.
      if (e->selection == s->manager) {
        s->savedByManager = true;
      } else if (e->requestor == s->requestor && e->selection == s->clipboard &&
                 e->target == s->readingTarget &&
                 (e->property == XCB_NONE || e->property == s->property)) {
        if (e->property == XCB_NONE) {
          // UTF8_STRING is tried first and STRING after a refusal; a second refusal ends the
          // attempt.
          if (e->target == s->utf8String) {
            requestText(s->string, e->time);
          } else {
            s->readingTarget = XCB_NONE;
            s->dropRequestor();
          }
        } else {
          handleProperty();
        }
      }
    } else if (type == XCB_PROPERTY_NOTIFY) {
      auto *e = reinterpret_cast<xcb_property_notify_event_t *>(event);
      // New values count only in an incremental transfer. The first property also raises this
      // event, but it is read when its selection answer arrives.
      if (e->window == s->requestor && e->atom == s->property &&
          e->state == XCB_PROPERTY_NEW_VALUE && s->reader.isIncremental()) {
        handleProperty();
      } else if (e->state == XCB_PROPERTY_DELETE) {
        continueOutgoing(e);
      }
    } else if (type == XCB_SELECTION_REQUEST) {
      serveRequest(reinterpret_cast<xcb_selection_request_event_t *>(event));
    } else if (type == XCB_DESTROY_NOTIFY) {
      auto *e = reinterpret_cast<xcb_destroy_notify_event_t *>(event);
      // A requestor that is gone will delete nothing more, so its transfers would stay in the list
      // forever.
      s->outgoing.remove_if(
        [&](const Session::Outgoing &o) { return o.requestor == e->window; });
    } else if (type == XCB_SELECTION_CLEAR) {
      auto *e = reinterpret_cast<xcb_selection_clear_event_t *>(event);
      if (e->selection == s->clipboard) {
        s->owning = false;
      }
    }
  };

  auto pumpEvents = [&]() {
    // Runs until the queue is empty, which also takes in events that xcb stored while a handler
    // waited for a reply. The final flush sends the requests the handlers made.
    while (xcb_generic_event_t *event = xcb_poll_for_event(s->c)) {
      handleEvent(event);
      std::free(event);
    }
    xcb_flush(s->c);
  };

  auto waitForEvents = [&](int timeoutMs) {
    pollfd fds[2] = {{xcb_get_file_descriptor(s->c), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    ::poll(fds, 2, timeoutMs);
    if (fds[1].revents & POLLIN) {
      // Reading sets the counter back to zero; left alone, the descriptor would stay readable and
      // every later poll would return at once.
      uint64_t count;
      ssize_t ignored = ::read(m_wakeFd, &count, sizeof(count));
      (void)ignored;
    }
  };

  // A text that was on the clipboard before the start raises no owner event, so it is asked for
  // once here.
  if (s->initialOwner != XCB_NONE && s->initialOwner != s->window) {
    requestText(s->utf8String, XCB_CURRENT_TIME);
  }
  while (!stopRequested()) {
    // The order matters: pumpEvents() flushes the claim made by takePending(), and it empties
    // xcb's own queue, which poll() on the socket cannot see. Sleeping first could leave both
    // waiting.
    takePending();
    pumpEvents();
    if (!s->x.isAlive()) {
      m_failed.store(true);
      m_log->error(L"The clipboard lost its connection to the X server");
      return;
    }
    waitForEvents(-1);
  }

  // Hands the text to a clipboard manager, serving its requests until it has taken it.
  pumpEvents();
  // The text lives in this process and would vanish with it, so the handover is tried only while
  // this client still owns the clipboard.
  if (s->owning && s->x.isAlive()) {
    CPtr<xcb_get_selection_owner_reply_t> manager(
      xcb_get_selection_owner_reply(s->c, xcb_get_selection_owner(s->c, s->manager), nullptr),
      &std::free);
    if (manager && manager->owner != XCB_NONE) {
      m_log->detail(L"Handing the clipboard text to the clipboard manager");
      xcb_convert_selection(s->c, s->window, s->manager, s->saveTargets, XCB_NONE,
                            XCB_CURRENT_TIME);
      xcb_flush(s->c);
      ElapsedTimer timer(MANAGER_WAIT_MS);
      // Events are pumped during the wait because the manager fetches the text through ordinary
      // selection requests. The 50 ms poll lets the 2000 ms limit be checked even when nothing
      // arrives.
      while (!s->savedByManager && !timer.isElapsed() && s->x.isAlive()) {
        waitForEvents(50);
        pumpEvents();
      }
    }
  }
  m_log->detail(L"clipboard thread stopped");
}
