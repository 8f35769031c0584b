/*
 * Turns the two input messages of a client into calls of its listener. The constructor registers
 * the handler for both types, and onRequest then reads the rest of each message, the type being
 * known already.
 */
#include "rfb/server/ClientInputHandler.h"

#include "rfb/common/ClientMsgDefs.h"
#include "rfb/common/Exception.h"
#include "rfb/common/StringStorage.h"

ClientInputHandler::ClientInputHandler(RfbCodeRegistrator *registrator,
                                       ClientInputEventListener *listener, bool viewOnly)
  : m_listener(listener), m_viewOnly(viewOnly)
{
  registrator->regClientMessageListener(ClientMsgDefs::KEYBOARD_EVENT, this);
  registrator->regClientMessageListener(ClientMsgDefs::POINTER_EVENT, this);
}

ClientInputHandler::~ClientInputHandler()
{
}

void ClientInputHandler::onRequest(uint32_t type, RfbInputGate *input)
{
  switch (type) {
  case ClientMsgDefs::KEYBOARD_EVENT: {
    // The body is read before the flag is looked at: the 7 bytes of an ignored message, if left in
    // the stream, would be taken for the start of the next one.
    uint8_t down = input->readUInt8();
    input->readUInt16();
    uint32_t keySym = input->readUInt32();
    if (!m_viewOnly) {
      m_listener->onKeyboardEvent(keySym, down != 0);
    }
    break;
  }
  case ClientMsgDefs::POINTER_EVENT: {
    uint8_t mask = input->readUInt8();
    uint16_t x = input->readUInt16();
    uint16_t y = input->readUInt16();
    if (!m_viewOnly) {
      m_listener->onMouseEvent(x, y, mask);
    }
    break;
  }
  default: {
    StringStorage text;
    text.format(L"Unknown %d protocol code received", static_cast<int>(type));
    throw Exception(text.getString());
  }
  }
}
