/*
 * Drives the sessions of a call from offer or answer to teardown, mostly by reacting to their
 * state signals. AddSession prepares a session's SSRCs and slots, StartSession or AcceptSession
 * sends the description, and OnSessionStateChange then negotiates, starts or stops the media and
 * schedules destruction. The session list, media_ and ringing_ belong together, and
 * OnSessionDestroy clears a session from all three. Deferred work travels as posted messages that
 * carry a session id rather than a pointer, so OnMessage can tell when the session is gone.
 */
#include "kit/p2p/call.h"

#include <openssl/rand.h>

#include <algorithm>

#include "kit/base/logging.h"
#include "kit/p2p/callsessionclient.h"
#include "kit/p2p/sessionmanager.h"

namespace cricket {

namespace {

enum {
  MSG_NO_ANSWER = 1,    // data: the session id
  MSG_END_REJECTED = 2  // data: the session id
};

rtc::MessageData* SessionIdData(const Session* session) {
  return new rtc::TypedMessageData<std::string>(session->id());
}

// A content whose RTP description cannot be read is passed over, and a null description counts as
// having no video.
bool HasVideoContent(const SessionDescription* desc) {
  if (!desc)
    return false;
  RtpDescription rtp;
  for (const ContentInfo& c : desc->contents())
    if (c.type == NS_JINGLE_RTP && c.description &&
        ReadRtpDescription(c.description.get(), &rtp, nullptr) && rtp.media == CN_VIDEO)
      return true;
  return false;
}

}  // namespace

Call::Call(CallSessionClient* client, uint32_t id) : client_(client), id_(id) {}

// Timers and deferred ends name this call as their handler, so those still queued must go with it.
Call::~Call() {
  ClearPendingMessages();
}

bool Call::HasSession(const Session* session) const {
  return std::find(sessions_.begin(), sessions_.end(), session) != sessions_.end();
}

bool Call::HasMedia(const Session* session) const {
  if (!session || !HasSession(session))
    return false;
  auto it = media_.find(session->id());
  return it != media_.end() && it->second.running;
}

// Returns a copy, so the result outlives the session's entry in media_. A null or unknown session
// gives an empty vector.
std::vector<NegotiatedContent> Call::NegotiatedContents(const Session* session) const {
  auto it = session ? media_.find(session->id()) : media_.end();
  return it == media_.end() ? std::vector<NegotiatedContent>() : it->second.contents;
}

Session* Call::FindSession(const std::string& sid) const {
  for (Session* s : sessions_)
    if (s->id() == sid)
      return s;
  return nullptr;
}

// Draws until the value is neither 0 nor the session's audio SSRC. During the audio draw
// other.audio_ssrc is still 0, so one loop serves both, provided audio is drawn first.
uint32_t Call::NewSsrc(const SessionMedia& other) {
  uint32_t ssrc = 0;
  while (ssrc == 0 || ssrc == other.audio_ssrc) {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&ssrc), sizeof(ssrc)) != 1)
      ssrc = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&other)) ^ 0x5a5a5a5au;
  }
  return ssrc;
}

// Must run before the session is initiated or answered: offer and answer take their SSRCs from the
// media_ entry made here, and the slots have to be connected to catch the state changes that
// follow.
void Call::AddSession(Session* session, const CallOptions& options) {
  sessions_.push_back(session);
  SessionMedia& m = media_[session->id()];
  m.audio_ssrc = NewSsrc(m);
  m.video_ssrc = NewSsrc(m);
  m.video = options.has_video;
  has_video_ = has_video_ || options.has_video;
  session->SignalState.connect(this, &Call::OnSessionStateChange);
  session->SignalSessionBreak.connect(this, &Call::OnSessionBreakReport);
  if (client_->transport())
    client_->transport()->AttachTransport(session);
}

Session* Call::StartSession(const buzz::Jid& to, const buzz::Jid& initiator,
                            const CallOptions& options) {
  if (!to.IsFull())
    return nullptr;
  Session* session = client_->session_manager()->CreateSession(initiator.Str(), NS_JINGLE_RTP);
  AddSession(session, options);
  const SessionMedia& m = media_[session->id()];
  session->Initiate(to.Str(),
                    CreateRtpOffer(options.has_video, m.audio_ssrc, m.video_ssrc).release());
  // This session's own timer: starting another session leaves it running.
  ringing_.insert(session->id());
  // Cancelling only removes the id from ringing_; the message itself still arrives. A session
  // accepted after 5 s gets its 180 s message all the same, and OnMessage then finds nothing to
  // erase and returns.
  client_->session_manager()->signaling_thread()->PostDelayed(
      send_to_voicemail_ ? kVoicemailNoAnswerTimeoutMs : kNoAnswerTimeoutMs, this, MSG_NO_ANSWER,
      SessionIdData(session));
  return session;
}

bool Call::AcceptSession(Session* session, const CallOptions& options) {
  if (!HasSession(session) || session->state() != Session::STATE_RECEIVEDINITIATE)
    return false;
  SessionMedia& m = media_[session->id()];
  m.video = options.has_video;
  std::string reason;
  std::unique_ptr<SessionDescription> answer = CreateRtpAnswer(
      session->remote_description(), options.has_video, m.audio_ssrc, m.video_ssrc, &reason);
  if (!answer) {
    LOG(LS_WARNING) << "Call::AcceptSession: offer refused: " << reason;
    session->Reject(reason);
    return false;
  }
  return session->Accept(answer.release());
}

// A reject does not finish the session by itself: the SENTREJECT state posts MSG_END_REJECTED,
// whose handler terminates it.
void Call::RejectSession(Session* session) {
  if (HasSession(session))
    session->Reject(STR_TERMINATE_DECLINE);
}

void Call::EndSession(Session* session) {
  if (!HasSession(session))
    return;
  CancelNoAnswer(session->id());
  // Stopped before the terminate. If that call signals a terminate state, StopMedia finds running
  // already false and does nothing.
  StopMedia(session);
  session->TerminateWithReason(STR_TERMINATE_SUCCESS);
  client_->session_manager()->DestroySessionSoon(session);
}

void Call::TerminatePeer(const std::string& peer) {
  // A copy, because terminating runs state listeners that may change sessions_. HasSession then
  // skips pointers that have left the call since.
  std::vector<Session*> sessions = sessions_;
  for (Session* session : sessions) {
    if (!HasSession(session))
      continue;
    if (peer.empty() || session->remote_name() == peer)
      session->TerminateWithReason(STR_TERMINATE_SUCCESS);
  }
}

void Call::SetMuted(bool muted) {
  // Kept even when no media runs, since StartMedia reads it for later sessions.
  muted_ = muted;
  for (Session* session : sessions_) {
    if (!HasMedia(session))
      continue;
    const std::string sid = session->id();
    client_->OnMedia([&](CallMedia* m) { return m->SetMute(sid, muted); });
  }
}

bool Call::SetVideoCapturerForSession(Session* session, bool give) {
  if (!HasMedia(session)) {
    LOG(LS_WARNING) << "Set capturer failed, session for user: "
                    << (session ? session->remote_name() : std::string()) << " not found";
    return false;
  }
  // Stays 0 when no video content has a local source; the engine is asked all the same and its
  // answer decides.
  uint32_t ssrc = 0;
  for (const NegotiatedContent& c : media_[session->id()].contents)
    if (c.media == CN_VIDEO && !c.local_ssrcs.empty())
      ssrc = c.local_ssrcs.front();
  const std::string sid = session->id();
  if (!client_->OnMedia([&](CallMedia* m) { return m->GiveCamera(sid, ssrc, give); })) {
    LOG(LS_WARNING) << "Set capturer failed for sessionid: " << sid;
    return false;
  }
  return true;
}

bool Call::SetVideoCapturerForUser(const std::string& user, bool give) {
  for (Session* session : sessions_)
    if (HasMedia(session) && session->remote_name() == user)
      return SetVideoCapturerForSession(session, give);
  LOG(LS_WARNING) << "Set capturer failed, user: " << user << " not found";
  return false;
}

bool Call::SetVideoCapturerForAll(bool give) {
  std::vector<Session*> sessions = sessions_;
  for (Session* session : sessions)
    if (HasMedia(session) && !SetVideoCapturerForSession(session, give))
      return false;
  return true;
}

// Passes the offer first and the answer second: the initiator's local description is the offer,
// the receiver's is the answer. The result lands in the session's media_ entry, where StartMedia
// and the camera calls read it.
bool Call::Negotiate(Session* session, std::string* reason) {
  SessionMedia& m = media_[session->id()];
  if (session->initiator())
    return NegotiateRtp(session->local_description(), session->remote_description(), true,
                        &m.contents, reason);
  return NegotiateRtp(session->remote_description(), session->local_description(), false,
                      &m.contents, reason);
}

// Negotiates here even though RECEIVEDACCEPT already did, because the side that sent the accept
// does not receive one. A repeated call while the media runs returns true without asking the
// engine.
bool Call::StartMedia(Session* session) {
  SessionMedia& m = media_[session->id()];
  if (m.running)
    return true;
  std::string reason;
  if (!Negotiate(session, &reason))
    return false;
  MediaSessionParams params;
  params.session_id = session->id();
  params.remote_jid = session->remote_name();
  params.initiator = session->initiator();
  params.contents = m.contents;
  for (const NegotiatedContent& c : m.contents)
    if (DatagramChannel* channel = session->datagram_channel(c.name))
      params.channels[c.name] = channel;
  if (!client_->OnMedia([&](CallMedia* media) { return media->AddSession(params); }))
    return false;
  // Set only once the engine took the session, so StopMedia does not ask it to remove one it
  // refused.
  m.running = true;
  const bool muted = muted_;
  client_->OnMedia([&](CallMedia* media) { return media->SetMute(params.session_id, muted); });
  return true;
}

void Call::StopMedia(Session* session) {
  auto it = media_.find(session->id());
  if (it == media_.end() || !it->second.running)
    return;
  // Cleared first, which makes later calls do nothing: EndSession, a terminate state and
  // OnSessionDestroy can each get here for the same session.
  it->second.running = false;
  const std::string sid = session->id();
  client_->OnMedia([&](CallMedia* m) {
    m->RemoveSession(sid);
    return true;
  });
}

void Call::OnSessionStateChange(Session* session, Session::State state) {
  switch (state) {
    case Session::STATE_RECEIVEDINITIATE:
      has_video_ = has_video_ || HasVideoContent(session->remote_description());
      break;
    case Session::STATE_RECEIVEDACCEPT: {
      CancelNoAnswer(session->id());
      std::string reason;
      if (!Negotiate(session, &reason)) {
        // An answer this side cannot use never reaches the media.
        LOG(LS_WARNING) << "Call: answer refused: " << reason;
        // Listeners hear of the accept before the terminate that follows from it. The return then
        // keeps the same state from being signalled twice.
        SignalSessionState(this, session, state);
        session->TerminateWithReason(reason);
        return;
      }
      break;
    }
    case Session::STATE_INPROGRESS:
      if (!StartMedia(session)) {
        LOG(LS_WARNING) << "Call: the media of session " << session->id() << " did not start";
        SignalSessionState(this, session, state);
        session->TerminateWithReason(STR_TERMINATE_FAILED_APPLICATION);
        return;
      }
      break;
    case Session::STATE_SENTREJECT:
    case Session::STATE_RECEIVEDREJECT:
      CancelNoAnswer(session->id());
      // Ends as a terminate once this signal is over.
      client_->session_manager()->signaling_thread()->Post(this, MSG_END_REJECTED,
                                                           SessionIdData(session));
      break;
    case Session::STATE_SENTTERMINATE:
    case Session::STATE_RECEIVEDTERMINATE:
      CancelNoAnswer(session->id());
      StopMedia(session);
      client_->session_manager()->DestroySessionSoon(session);
      break;
    default:
      break;
  }
  SignalSessionState(this, session, state);
}

void Call::OnSessionBreakReport(Session* session, bool connected) {
  SignalSessionBreak(this, session, connected);
}

// The order matters: StopMedia needs the media_ entry, so that is erased afterwards, and
// OnCallEmpty comes last so that nothing here touches the call once the client has been told.
void Call::OnSessionDestroy(Session* session) {
  if (!HasSession(session))
    return;
  CancelNoAnswer(session->id());
  StopMedia(session);
  session->SignalState.disconnect(this);
  session->SignalSessionBreak.disconnect(this);
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
  media_.erase(session->id());
  if (sessions_.empty())
    client_->OnCallEmpty(this);
}

void Call::OnMessage(rtc::Message* msg) {
  // Takes ownership of the posted data, so every return frees it. The id below refers into it, and
  // each message posted to this handler has to carry a string.
  std::unique_ptr<rtc::MessageData> data(msg->pdata);
  const std::string& sid = static_cast<rtc::TypedMessageData<std::string>*>(data.get())->data();
  switch (msg->message_id) {
    case MSG_NO_ANSWER:
      if (ringing_.erase(sid) == 0)
        return;  // answered, rejected or ended meanwhile
      if (send_to_voicemail_)
        SignalSendToVoicemail();
      // Looked up after the voicemail signal, so a session its listeners removed is not touched.
      if (Session* session = FindSession(sid)) {
        LOG(LS_INFO) << "Call: no answer from " << session->remote_name();
        session->TerminateWithReason(STR_TERMINATE_SUCCESS);
      }
      break;
    case MSG_END_REJECTED:
      // Finds nothing when the session was destroyed before this message ran.
      if (Session* session = FindSession(sid))
        session->TerminateWithReason(STR_TERMINATE_SUCCESS);
      break;
    default:
      break;
  }
}

}  // namespace cricket
