/*
 * Passes cut text both ways on two paths. A viewer's text is read and handed to the desktop within
 * onRequest; a desktop text is only stored by sendClipboard, which wakes the thread in execute to
 * convert and write it. The pending flag and the last text are shared under m_lock, and m_viewOnly
 * cuts off both directions.
 */
#include "rfb/server/ClipboardExchange.h"

#include "rfb/common/AutoLock.h"
#include "rfb/common/ClientMsgDefs.h"
#include "rfb/common/CutTextDefs.h"
#include "rfb/common/Exception.h"
#include "rfb/common/ServerMsgDefs.h"
#include "rfb/common/Utf8Codec.h"

ClipboardExchange::ClipboardExchange(RfbCodeRegistrator *registrator, Desktop *desktop,
                                     RfbOutputGate *output, bool viewOnly, LogWriter *log)
  : m_desktop(desktop), m_output(output), m_viewOnly(viewOnly), m_hasNew(false), m_log(log)
{
  registrator->regClientMessageListener(ClientMsgDefs::CLIENT_CUT_TEXT, this);
}

ClipboardExchange::~ClipboardExchange()
{
  // The thread must have ended before the members it uses are destroyed.
  terminate();
  wait();
}

void ClipboardExchange::onRequest(uint32_t type, RfbInputGate *input)
{
  if (type != ClientMsgDefs::CLIENT_CUT_TEXT) {
    StringStorage text;
    text.format(L"Unknown %d protocol code received", static_cast<int>(type));
    throw Exception(text.getString());
  }
  uint8_t padding[3];
  input->readFully(padding, sizeof(padding));
  uint32_t length = input->readUInt32();
  if (length > CutTextDefs::MAX_LENGTH) {
    throw Exception(L"Too long clipboard text from a client");
  }
  if (m_viewOnly) {
    // Consumed without keeping it.
    char chunk[4096];
    uint32_t left = length;
    // A text of 10000 bytes is read in pieces of 4096, 4096 and 1808, which leaves the stream at
    // the start of the next message.
    while (left > 0) {
      uint32_t n = std::min<uint32_t>(left, sizeof(chunk));
      input->readFully(chunk, n);
      left -= n;
    }
    return;
  }
  std::string bytes(length, '\0');
  if (length > 0) {
    input->readFully(&bytes[0], length);
  }
  if (m_viewOnly) {
    return; // control was withdrawn while the text arrived
  }
  StringStorage text(Utf8Codec::toWide(bytes).c_str());
  m_desktop->setClipboardText(&text);
}

void ClipboardExchange::setViewOnlyFlag(bool viewOnly)
{
  AutoLock al(&m_lock);
  m_viewOnly = viewOnly;
  if (viewOnly) {
    m_hasNew = false;
  }
}

void ClipboardExchange::dropPending()
{
  AutoLock al(&m_lock);
  m_hasNew = false;
  m_lastText.setString(L"");
}

void ClipboardExchange::sendClipboard(const StringStorage *text)
{
  AutoLock al(&m_lock);
  if (m_viewOnly || m_lastText.isEqualTo(text)) {
    return;
  }
  // There is one slot, not a queue: texts that arrive before the thread wakes replace each other,
  // and only the newest is sent.
  m_lastText = *text;
  m_hasNew = true;
  m_wakeEvent.notify();
}

void ClipboardExchange::execute()
{
  while (!stopRequested()) {
    m_wakeEvent.waitForEvent();
    if (stopRequested()) {
      break;
    }
    std::string bytes;
    {
      AutoLock al(&m_lock);
      if (!m_hasNew || m_viewOnly) {
        continue;
      }
      m_hasNew = false;
      bytes = Utf8Codec::toUtf8(m_lastText.getString(), m_lastText.getLength());
    }
    try {
      // m_lock is free again here, so a slow viewer does not hold up sendClipboard. Locking the
      // gate keeps the message in one piece among senders that lock it too.
      AutoLock al(m_output);
      m_output->writeUInt8(ServerMsgDefs::SERVER_CUT_TEXT);
      uint8_t padding[3] = {0, 0, 0};
      m_output->writeFully(padding, 3);
      m_output->writeUInt32(static_cast<uint32_t>(bytes.size()));
      m_output->writeFully(bytes.data(), bytes.size());
      m_output->flush();
    } catch (Exception &e) {
      m_log->error(L"The clipboard could not be sent: %s", e.getMessage());
    }
  }
}
