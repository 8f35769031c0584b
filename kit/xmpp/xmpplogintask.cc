/*
 * Carries the client through login as a state machine: state_ names the answer awaited, and the
 * right answer sends the next request. A successful login opens the stream three times: in clear,
 * inside TLS, and after authentication. Each time HandleFeatures chooses the next step from
 * tls_up_ and authenticated_. Requests go out through the engine's SendRaw, since the stream is
 * not yet open. An unexpected answer ends the login through LoginFailed, except that unrelated
 * stanzas are skipped while the bind or session result is awaited.
 */
#include "kit/xmpp/xmpplogintask.h"

#include "kit/base/base64.h"
#include "kit/base/logging.h"
#include "kit/xmpp/constants.h"
#include "kit/xmpp/xmppengineimpl.h"

namespace buzz {

XmppLoginTask::XmppLoginTask(XmppEngineImpl* engine) : engine_(engine) {}

void XmppLoginTask::Start() {
  state_ = kWaitStreamHeader;
  engine_->SendStreamHeader();
}

void XmppLoginTask::RestartStream() {
  // XMPP starts a new stream after TLS and again after authentication. The server's new header
  // would be bad XML inside the old document, so the parser has to start afresh.
  engine_->ResetParser();
  state_ = kWaitStreamHeader;
  engine_->SendStreamHeader();
}

void XmppLoginTask::IncomingStreamHeader(const XmlElement& header) {
  if (state_ != kWaitStreamHeader) {
    engine_->LoginFailed(XmppEngine::ERROR_XML);
    return;
  }
  const std::string& version = header.Attr(QN_VERSION);
  // Just the first character counts: "1.0" and "2.0" pass, "0.9" fails. A missing version means a
  // server older than XMPP 1.0, which would send no features to wait for.
  if (version.empty() || version[0] < '1') {
    engine_->LoginFailed(XmppEngine::ERROR_VERSION);
    return;
  }
  engine_->SetState(XmppEngine::STATE_OPENING);
  state_ = kWaitFeatures;
}

void XmppLoginTask::IncomingStanza(const XmlElement* stanza) {
  switch (state_) {
    case kWaitFeatures:
      if (stanza->Name() != QN_STREAM_FEATURES) {
        engine_->LoginFailed(XmppEngine::ERROR_XML);
        return;
      }
      HandleFeatures(stanza);
      return;
    case kWaitTlsProceed:
      if (stanza->Name() == QN_TLS_PROCEED) {
        // Must precede RequestTls: if the handshake is reported done from within that call,
        // TlsStarted fails the login in any other state.
        state_ = kWaitTlsHandshake;
        engine_->RequestTls();
      } else {
        engine_->LoginFailed(XmppEngine::ERROR_TLS);
      }
      return;
    case kWaitAuthResult:
      // PLAIN sends everything in its first message, so a challenge is as much a refusal here as a
      // failure is.
      if (stanza->Name() == QN_SASL_SUCCESS) {
        authenticated_ = true;
        RestartStream();
      } else {
        LOG(LS_WARNING) << "XMPP authentication refused";
        engine_->LoginFailed(XmppEngine::ERROR_UNAUTHORIZED);
      }
      return;
    case kWaitBindResult: {
      if (stanza->Name() != QN_IQ || stanza->Attr(QN_ID) != iq_id_)
        return;  // not ours; nothing else may come before the bind answer
      const XmlElement* bind = stanza->FirstNamed(QN_BIND_BIND);
      Jid bound(bind ? bind->TextNamed(QN_BIND_JID) : std::string());
      if (stanza->Attr(QN_TYPE) != STR_RESULT || !bound.IsFull() ||
          !bound.BareEquals(engine_->GetUser())) {
        engine_->LoginFailed(XmppEngine::ERROR_BIND);
        return;
      }
      if (!session_needed_) {
        // Set before LoginDone, which reports STATE_OPEN: from then on the engine relies on done()
        // to send stanzas to the handlers and not back here.
        state_ = kDone;
        engine_->LoginDone(bound);
        return;
      }
      XmlElement iq(QN_IQ);
      // A new id, so that a repeated bind answer is not taken for the session answer.
      iq_id_ = engine_->NextId();
      iq.SetAttr(QN_TYPE, STR_SET);
      iq.SetAttr(QN_ID, iq_id_);
      iq.AddElement(new XmlElement(QN_SESSION_SESSION));
      std::string text;
      iq.Write(&text, NS_CLIENT);
      engine_->SendRaw(text);
      // Remember the bound JID until the session answer.
      bound_ = bound;
      state_ = kWaitSessionResult;
      return;
    }
    case kWaitSessionResult:
      if (stanza->Name() != QN_IQ || stanza->Attr(QN_ID) != iq_id_)
        return;
      if (stanza->Attr(QN_TYPE) != STR_RESULT) {
        engine_->LoginFailed(XmppEngine::ERROR_BIND);
        return;
      }
      state_ = kDone;
      engine_->LoginDone(bound_);
      return;
    default:
      // Reached while a stream header or the TLS handshake is awaited, when no stanza is due.
      engine_->LoginFailed(XmppEngine::ERROR_XML);
      return;
  }
}

void XmppLoginTask::HandleFeatures(const XmlElement* features) {
  if (!tls_up_) {
    // Without TLS nothing else is attempted: the password must not travel
    // in clear, and a server that does not offer TLS is not trusted.
    if (!features->FirstNamed(QN_TLS_STARTTLS)) {
      LOG(LS_WARNING) << "XMPP server offers no TLS; login refused";
      engine_->LoginFailed(XmppEngine::ERROR_TLS);
      return;
    }
    std::string text;
    XmlElement(QN_TLS_STARTTLS).Write(&text, NS_CLIENT);
    engine_->SendRaw(text);
    state_ = kWaitTlsProceed;
    return;
  }
  if (!authenticated_) {
    const XmlElement* mechanisms = features->FirstNamed(QN_SASL_MECHANISMS);
    bool plain = false;
    if (mechanisms) {
      for (const XmlElement* m : mechanisms->ElementsNamed(QN_SASL_MECHANISM))
        plain = plain || m->BodyText() == "PLAIN";
    }
    if (!plain) {
      engine_->LoginFailed(XmppEngine::ERROR_AUTH);
      return;
    }
    SendAuth();
    return;
  }
  if (!features->FirstNamed(QN_BIND_BIND)) {
    engine_->LoginFailed(XmppEngine::ERROR_BIND);
    return;
  }
  const XmlElement* session = features->FirstNamed(QN_SESSION_SESSION);
  // Servers may mark the session step optional or leave it out; in both cases the bind answer
  // completes the login.
  session_needed_ = session && !session->FirstNamed(QN_SESSION_OPTIONAL);
  SendBind();
}

void XmppLoginTask::TlsStarted() {
  if (state_ != kWaitTlsHandshake) {
    engine_->LoginFailed(XmppEngine::ERROR_TLS);
    return;
  }
  // Set before the restart, so that the next features lead to authentication and not to a second
  // STARTTLS.
  tls_up_ = true;
  RestartStream();
}

void XmppLoginTask::SendAuth() {
  // Tested here too, beside the code that writes the password, so that the rule does not rest on
  // HandleFeatures alone.
  if (!tls_up_) {
    engine_->LoginFailed(XmppEngine::ERROR_TLS);
    return;
  }
  std::string credentials;
  // PLAIN is three fields parted by NUL bytes; the first, the identity to act as, stays empty,
  // meaning the user itself. User ann with password pw gives 1+3+1+2 = 7 bytes, or 12 characters
  // of Base64. The NUL is appended as a char because the literal "\0" would append nothing.
  credentials += '\0';
  credentials += engine_->GetUser().node();
  credentials += '\0';
  credentials += engine_->password();
  XmlElement auth(QN_SASL_AUTH);
  auth.SetAttr(QN_MECHANISM, "PLAIN");
  auth.SetBodyText(rtc::Base64::Encode(credentials));
  std::string text;
  auth.Write(&text, NS_CLIENT);
  engine_->SendRaw(text);
  state_ = kWaitAuthResult;
}

void XmppLoginTask::SendBind() {
  XmlElement iq(QN_IQ);
  iq_id_ = engine_->NextId();
  iq.SetAttr(QN_TYPE, STR_SET);
  iq.SetAttr(QN_ID, iq_id_);
  XmlElement* bind = iq.AddElement(new XmlElement(QN_BIND_BIND));
  // Without a requested resource the server makes one up, and the bind answer carries it.
  if (!engine_->requested_resource().empty()) {
    bind->AddElement(new XmlElement(QN_BIND_RESOURCE))
        ->SetBodyText(engine_->requested_resource());
  }
  std::string text;
  iq.Write(&text, NS_CLIENT);
  engine_->SendRaw(text);
  state_ = kWaitBindResult;
}

}  // namespace buzz
