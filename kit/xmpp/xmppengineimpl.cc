/*
 * Runs one client stream as a state machine. Bytes given to HandleInput go to the parser, which
 * calls back with a stream header, a stanza or an end; stanzas go to the login sequence until it
 * is done, and after that to the registered handlers. Output leaves through output_, and state
 * changes are reported to session_. The login data has to be set before Connect, because the login
 * reads it as it goes. Whatever ends the stream passes through CloseWithError, which records the
 * error and makes STATE_CLOSED final.
 */
#include "kit/xmpp/xmppengineimpl.h"

#include <errno.h>

#include "kit/base/logging.h"
#include "kit/xmpp/constants.h"
#include "kit/xmpp/xmpplogintask.h"

namespace buzz {

XmppEngineImpl::XmppEngineImpl() : parser_(new XmlParser(this)) {}

XmppEngineImpl::~XmppEngineImpl() {}

void XmppEngineImpl::SetOutputHandler(XmppOutputHandler* handler) {
  output_ = handler;
}

void XmppEngineImpl::SetSessionHandler(XmppSessionHandler* handler) {
  session_ = handler;
}

// A resource in |jid| is dropped here; the one to ask for comes from SetRequestedResource.
void XmppEngineImpl::SetUser(const Jid& jid) { user_jid_ = jid.BareJid(); }

void XmppEngineImpl::SetPassword(const std::string& password) {
  password_ = password;
}

void XmppEngineImpl::SetRequestedResource(const std::string& resource) {
  resource_ = resource;
}

void XmppEngineImpl::SetTlsServerName(const std::string& name) {
  tls_server_name_ = name;
}

XmppEngine::Result XmppEngineImpl::Connect() {
  if (state_ != STATE_NONE)
    return XMPP_RETURN_BADSTATE;
  // The node becomes the login name, so a bare domain is refused. The engine then goes from
  // STATE_NONE straight to STATE_CLOSED, and a later Connect returns XMPP_RETURN_BADSTATE.
  if (!user_jid_.IsValid() || user_jid_.node().empty()) {
    CloseWithError(ERROR_MISSING_USERNAME, 0);
    return XMPP_RETURN_BADARGUMENT;
  }
  SetState(STATE_START);
  login_.reset(new XmppLoginTask(this));
  login_->Start();
  return XMPP_RETURN_OK;
}

XmppEngine::Result XmppEngineImpl::Disconnect() {
  if (state_ == STATE_CLOSED)
    return XMPP_RETURN_OK;
  // The end tag has to go out before CloseWithError closes the connection. In STATE_NONE no stream
  // was opened, so there is nothing to end.
  if (state_ != STATE_NONE)
    Write("</stream:stream>");
  CloseWithError(ERROR_NONE, 0);
  return XMPP_RETURN_OK;
}

XmppEngine::Result XmppEngineImpl::HandleInput(const char* bytes,
                                                size_t len) {
  if (state_ == STATE_NONE || state_ == STATE_CLOSED)
    return XMPP_RETURN_BADSTATE;
  // Bad XML does not show in the result: it arrives through ParseError and closes the engine,
  // while this call still returns OK.
  parser_->Parse(bytes, len);
  return XMPP_RETURN_OK;
}

XmppEngine::Result XmppEngineImpl::TlsStarted() {
  if (!login_ || !tls_requested_)
    return XMPP_RETURN_BADSTATE;
  login_->TlsStarted();
  return XMPP_RETURN_OK;
}

XmppEngine::Result XmppEngineImpl::ConnectionClosed(int subcode) {
  if (state_ == STATE_CLOSED)
    return XMPP_RETURN_OK;
  // A TLS handshake that ends the connection is a TLS failure.
  bool in_tls = tls_requested_ && login_ && !login_->done();
  // tls_requested_ stays set after the handshake, so a drop at a later login step, such as the
  // bind, also gives ERROR_TLS. Before RequestTls, or once the login is done, it is
  // ERROR_CONNECTION_CLOSED.
  CloseWithError(in_tls ? ERROR_TLS : ERROR_CONNECTION_CLOSED, subcode);
  return XMPP_RETURN_OK;
}

void XmppEngineImpl::LoginTimedOut() {
  if (state_ == STATE_OPEN || state_ == STATE_CLOSED)
    return;
  LOG(LS_WARNING) << "XMPP login timed out in state " << state_ << ", login step "
                  << (login_ ? login_->step() : -1);
  CloseWithError(ERROR_NETWORK_TIMEOUT, ETIMEDOUT);
}

XmppEngine::Error XmppEngineImpl::GetError(int* subcode) const {
  if (subcode)
    *subcode = subcode_;
  return error_;
}

XmppEngine::Result XmppEngineImpl::SendStanza(const XmlElement* stanza) {
  if (state_ != STATE_OPEN)
    return XMPP_RETURN_BADSTATE;
  std::string text;
  stanza->Write(&text, NS_CLIENT);
  Write(text);
  return XMPP_RETURN_OK;
}

XmppEngine::Result XmppEngineImpl::SendRaw(const std::string& text) {
  // Allowed from STATE_START on, unlike SendStanza, because the login sequence sends its own
  // elements before the stream is open.
  if (state_ == STATE_CLOSED || state_ == STATE_NONE)
    return XMPP_RETURN_BADSTATE;
  Write(text);
  return XMPP_RETURN_OK;
}

XmppEngine::Result XmppEngineImpl::SendStanzaError(const XmlElement* original,
                                                   const QName& condition,
                                                   const std::string& type) {
  if (state_ != STATE_OPEN)
    return XMPP_RETURN_BADSTATE;
  XmlElement reply(original->Name());
  reply.SetAttr(QN_TYPE, STR_ERROR);
  // The reply goes back to the sender under the same id, which is how the requester matches it to
  // its request.
  if (original->HasAttr(QN_FROM))
    reply.SetAttr(QN_TO, original->Attr(QN_FROM));
  if (original->HasAttr(QN_ID))
    reply.SetAttr(QN_ID, original->Attr(QN_ID));
  XmlElement* error = reply.AddElement(new XmlElement(QN_ERROR));
  error->SetAttr(QN_TYPE, type);
  error->AddElement(new XmlElement(condition));
  return SendStanza(&reply);
}

XmppEngine::Result XmppEngineImpl::AddStanzaHandler(XmppStanzaHandler* handler,
                                                    HandlerLevel level) {
  if (!handler || level == HL_NONE)
    return XMPP_RETURN_BADARGUMENT;
  // Duplicates are not checked: a handler added at two levels can be offered a stanza twice, and
  // one RemoveStanzaHandler call clears both entries.
  handlers_.push_back(HandlerEntry{handler, level});
  return XMPP_RETURN_OK;
}

XmppEngine::Result XmppEngineImpl::RemoveStanzaHandler(
    XmppStanzaHandler* handler) {
  for (HandlerEntry& e : handlers_) {
    if (e.handler == handler)
      e.handler = nullptr;  // compacted when no dispatch runs
  }
  // Dispatch walks handlers_ by index, so entries must not move under it. Erasing B from A, B, C
  // while B runs at index 1 would shift C to 1, and the loop would go on at 2 and miss it.
  if (dispatch_depth_ == 0) {
    std::vector<HandlerEntry> live;
    for (const HandlerEntry& e : handlers_) {
      if (e.handler)
        live.push_back(e);
    }
    handlers_.swap(live);
  }
  return XMPP_RETURN_OK;
}

std::string XmppEngineImpl::NextId() { return std::to_string(++next_id_); }

bool XmppEngineImpl::IsForcedOffline(const XmlElement* stanza,
                                     const std::string& server_domain) {
  if (stanza->Name() != QN_MESSAGE)
    return false;
  const XmlElement* first = stanza->FirstElement();
  if (!first || first->Name() != QN_SUBJECT ||
      first->BodyText() != "force-to-offline")
    return false;
  if (!stanza->HasAttr(QN_FROM))
    return true;
  Jid from(stanza->Attr(QN_FROM));
  return from.IsValid() && from.node().empty() && from.resource().empty() &&
         from.domain() == Jid(server_domain).domain();
}

void XmppEngineImpl::IncomingStanza(const XmlElement* stanza) {
  // One chunk of input can hold several stanzas, and an earlier one may have closed the stream.
  // error_ is tested too because CloseWithError sets it before the state changes.
  if (error_ != ERROR_NONE || state_ == STATE_CLOSED)
    return;
  if (stanza->Name() == QN_STREAM_ERROR) {
    // Copied so that it outlasts this call, and stored before closing so that a session handler
    // told of STATE_CLOSED can already read it through GetStreamError.
    stream_error_.reset(new XmlElement(*stanza));
    CloseWithError(ERROR_STREAM, 0);
    return;
  }
  if (login_ && !login_->done()) {
    login_->IncomingStanza(stanza);
    return;
  }
  // Tested ahead of Dispatch, so no handler sees this message, not even at HL_PEEK. The engine
  // reports it and leaves the stream open.
  if (IsForcedOffline(stanza, user_jid_.domain())) {
    LOG(LS_INFO) << "XMPP server forced this account offline";
    if (session_)
      session_->OnForcedOffline();
    return;
  }
  if (Dispatch(stanza))
    return;
  LOG(LS_WARNING) << "Nobody wants to handle a stanza.............";
  if (stanza->Name() != QN_IQ)
    return;
  const std::string& type = stanza->Attr(QN_TYPE);
  // An error or result is itself an answer; answering it could set two peers sending errors back
  // and forth.
  if (type == STR_ERROR || type == STR_RESULT)
    return;
  const XmlElement* first = stanza->FirstElement();
  if (first && first->Name() == QN_JINGLE)
    return;  // Jingle requests that nobody takes stay unanswered
  SendStanzaError(stanza, QN_STANZA_FEATURE_NOT_IMPLEMENTED, "cancel");
}

bool XmppEngineImpl::Dispatch(const XmlElement* stanza) {
  // A depth rather than a flag, so that if a handler causes a nested dispatch, the inner one does
  // not compact the list under the outer one.
  ++dispatch_depth_;
  bool taken = false;
  // Indexes, not iterators: handlers may be added or removed meanwhile.
  for (size_t i = 0; i < handlers_.size(); ++i) {
    if (handlers_[i].handler && handlers_[i].level == HL_PEEK)
      handlers_[i].handler->HandleStanza(stanza);
  }
  // Level outranks order of registration: an HL_SINGLE handler added last is still asked before an
  // HL_TYPE handler added first. Within a level, the earlier registration goes first.
  for (int level = HL_SINGLE; level <= HL_ALL && !taken; ++level) {
    for (size_t i = 0; i < handlers_.size() && !taken; ++i) {
      if (handlers_[i].handler && handlers_[i].level == level)
        taken = handlers_[i].handler->HandleStanza(stanza);
      // A handler may have closed the engine. Counting the stanza as taken stops the loops and
      // keeps IncomingStanza from trying to answer it.
      if (state_ == STATE_CLOSED)
        taken = true;
    }
  }
  // Null matches just the entries already cleared, so this call removes no live handler and merely
  // compacts the list.
  if (--dispatch_depth_ == 0)
    RemoveStanzaHandler(nullptr);
  return taken;
}

void XmppEngineImpl::StartStream(const XmlElement& header) {
  if (login_ && !login_->done())
    login_->IncomingStreamHeader(header);
}

void XmppEngineImpl::Stanza(const XmlElement& stanza) {
  IncomingStanza(&stanza);
}

void XmppEngineImpl::EndStream() {
  CloseWithError(ERROR_DOCUMENT_CLOSED, 0);
}

void XmppEngineImpl::ParseError() { CloseWithError(ERROR_XML, 0); }

void XmppEngineImpl::SendStreamHeader() {
  // Built as text because the element stays open: the stanzas that follow are its children, and
  // Disconnect writes the end tag.
  std::string header = "<?xml version=\"1.0\"?><stream:stream to=\"";
  XmlElement::EscapeAttr(user_jid_.domain(), &header);
  header +=
      "\" xml:lang=\"*\" version=\"1.0\" "
      "xmlns:stream=\"http://etherx.jabber.org/streams\" "
      "xmlns=\"jabber:client\">";
  Write(header);
}

void XmppEngineImpl::ResetParser() { parser_->Reset(); }

void XmppEngineImpl::SetState(State state) {
  // The login asks for STATE_OPENING at each stream header it accepts, up to three in one login;
  // this test lets the first through and drops the repeats. It also keeps a closed engine closed.
  if (state_ == state || state_ == STATE_CLOSED)
    return;
  state_ = state;
  if (session_)
    session_->OnStateChange(state);
}

void XmppEngineImpl::LoginFailed(Error error) { CloseWithError(error, 0); }

void XmppEngineImpl::LoginDone(const Jid& bound) {
  // Set before the state change, so a session handler told of STATE_OPEN already gets the bound
  // JID from FullJid.
  bound_jid_ = bound;
  SetState(STATE_OPEN);
}

void XmppEngineImpl::RequestTls() {
  // Set before StartTls is called, because TlsStarted is refused without it, even if the output
  // handler finishes at once.
  tls_requested_ = true;
  // Whatever follows <proceed/> in this chunk is TLS, not XML.
  parser_->Reset();
  if (output_) {
    output_->StartTls(tls_server_name_.empty() ? user_jid_.domain()
                                               : tls_server_name_);
  }
}

void XmppEngineImpl::CloseWithError(Error error, int subcode) {
  // closing_ covers the time before STATE_CLOSED is set: if CloseConnection calls back into
  // ConnectionClosed, that call returns here and cannot replace the error or close twice.
  if (state_ == STATE_CLOSED || closing_)
    return;
  closing_ = true;
  if (error_ == ERROR_NONE) {
    error_ = error;
    subcode_ = subcode;
  }
  if (error != ERROR_NONE)
    LOG(LS_INFO) << "XMPP stream closed, error " << error << " (" << subcode
                 << ")";
  if (output_)
    output_->CloseConnection();
  // Comes last, so that the error is recorded and the connection told to close before the session
  // handler hears of it.
  SetState(STATE_CLOSED);
}

void XmppEngineImpl::Write(const std::string& text) {
  if (output_)
    output_->WriteOutput(text.data(), text.size());
}

}  // namespace buzz
