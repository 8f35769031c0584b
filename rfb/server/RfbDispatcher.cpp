/*
 * Runs the read loop of one client connection: read a type, look up its listener, let the listener
 * read the rest from the same gate. Nothing skips an unknown message, because its length is not
 * known, so the loop ends instead.
 */
#include "rfb/server/RfbDispatcher.h"

#include "rfb/common/Exception.h"
#include "rfb/common/ServerMsgDefs.h"
#include "rfb/common/StringStorage.h"

RfbDispatcher::RfbDispatcher(RfbInputGate *input, WindowsEvent *wakeEvent, LogWriter *log)
  : m_input(input), m_wakeEvent(wakeEvent), m_log(log)
{
}

RfbDispatcher::~RfbDispatcher()
{
  // The stop request is looked at only between messages, so a read in progress must return or fail
  // before wait() can.
  terminate();
  wait();
}

void RfbDispatcher::registerNewHandle(uint32_t type, RfbDispatcherListener *listener)
{
  m_handlers[type] = listener;
}

uint32_t RfbDispatcher::readMessageType()
{
  uint32_t type = m_input->readUInt8();
  if (type == ServerMsgDefs::EXTENDED_TYPE_PREFIX) {
    uint8_t rest[3];
    m_input->readFully(rest, 3);
    // The three bytes after the prefix are the low part, highest first: 0x00 0x01 0x02 give
    // 0xFC000102.
    type = 0xFC000000u + rest[0] * 65536u + rest[1] * 256u + rest[2];
  }
  return type;
}

void RfbDispatcher::dispatchNext()
{
  uint32_t type = readMessageType();
  auto it = m_handlers.find(type);
  if (it == m_handlers.end()) {
    StringStorage text;
    text.format(L"unhandled %d code has been received from a client", static_cast<int>(type));
    throw Exception(text.getString());
  }
  it->second->onRequest(type, m_input);
}

void RfbDispatcher::execute()
{
  try {
    while (!stopRequested()) {
      dispatchNext();
    }
  } catch (Exception &e) {
    m_log->info(L"Dispatcher ends: %s", e.getMessage());
  } catch (std::exception &e) {
    m_log->error(L"Dispatcher ends: %hs", e.what());
  }
  // Reached after a requested stop as well as after a caught failure.
  m_wakeEvent->notify();
}
