// One call: Jingle RTP sessions with one or more peers, whose media one
// engine carries (see callmedia.h).
//
// Everything runs on the signalling thread; the engine is reached on the
// media worker thread through the call session client. A session's media
// starts when it is in progress (both descriptions agreed) and stops before
// the session goes. Sessions that end (terminate, reject, answer that cannot
// be used) are destroyed later, never inside their own signals.
//
// No answer: every placed session has a timer of its own on the kit clock
// (180 s, 20 s when the call sends to voicemail), known by the session's id;
// an accept, a reject or a terminate of that session cancels it, and on
// expiry only that session ends.
#ifndef KIT_P2P_CALL_H_
#define KIT_P2P_CALL_H_

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "kit/base/messagehandler.h"
#include "kit/base/sigslot.h"
#include "kit/p2p/callmedia.h"
#include "kit/p2p/session.h"
#include "kit/xmpp/jid.h"

namespace cricket {

class CallSessionClient;

struct CallOptions {
  bool has_audio = true;
  bool has_video = false;
  int data_channel_type = 0;  // 0 none, 1 RTP; no data channel is set up
};

class Call : public rtc::MessageHandler, public sigslot::has_slots<> {
 public:
  static const int kNoAnswerTimeoutMs = 180 * 1000;
  static const int kVoicemailNoAnswerTimeoutMs = 20 * 1000;

  Call(CallSessionClient* client, uint32_t id);
  ~Call() override;

  uint32_t id() const { return id_; }
  bool has_video() const { return has_video_; }
  bool muted() const { return muted_; }
  void set_send_to_voicemail(bool send) { send_to_voicemail_ = send; }
  const std::vector<Session*>& sessions() const { return sessions_; }
  bool HasSession(const Session* session) const;
  // Whether the session's media runs.
  bool HasMedia(const Session* session) const;
  // What the session's contents agreed on; empty before it is in progress.
  std::vector<NegotiatedContent> NegotiatedContents(const Session* session) const;

  // Places a session to |to| and starts its no-answer timer. Null when
  // |to| is no full JID.
  Session* StartSession(const buzz::Jid& to, const buzz::Jid& initiator,
                        const CallOptions& options);
  // Answers a received session. An offer that cannot be used (unreadable,
  // requiring encryption, nothing in common) rejects the session with the
  // reason instead; false then.
  bool AcceptSession(Session* session, const CallOptions& options);
  void RejectSession(Session* session);
  // Ends one session: terminates it unless it already ended, stops its media,
  // and has it destroyed later.
  void EndSession(Session* session);
  // Terminates, with "success", every session whose remote JID text is
  // |peer|, or every session when |peer| is empty.
  void TerminatePeer(const std::string& peer);

  // Mutes or unmutes the microphone towards every session of the call, and
  // towards those that start later.
  void SetMuted(bool muted);

  // The camera towards one session, the first session of |user| (a remote
  // JID text) or every session; |give| false takes it away. False, with a
  // warning, when a session is not the call's or the engine refuses; "for
  // all" stops at the first refusal and is true with no sessions.
  bool SetVideoCapturerForSession(Session* session, bool give);
  bool SetVideoCapturerForUser(const std::string& user, bool give);
  bool SetVideoCapturerForAll(bool give);

  // Every session state change of the call's sessions.
  sigslot::signal3<Call*, Session*, Session::State> SignalSessionState;
  // (call, session, connected): the sessions' connection reports.
  sigslot::signal3<Call*, Session*, bool> SignalSessionBreak;
  // A no-answer timer of a call that sends to voicemail ran out.
  sigslot::signal0<> SignalSendToVoicemail;

  // From the call session client.
  void AddSession(Session* session, const CallOptions& options);
  void OnSessionDestroy(Session* session);

  void OnMessage(rtc::Message* msg) override;

 private:
  struct SessionMedia {
    uint32_t audio_ssrc = 0;
    uint32_t video_ssrc = 0;
    bool video = false;
    bool running = false;
    std::vector<NegotiatedContent> contents;
  };

  void OnSessionStateChange(Session* session, Session::State state);
  void OnSessionBreakReport(Session* session, bool connected);
  // Agrees the contents from both descriptions; false with |reason|.
  bool Negotiate(Session* session, std::string* reason);
  bool StartMedia(Session* session);
  void StopMedia(Session* session);
  void CancelNoAnswer(const std::string& sid) { ringing_.erase(sid); }
  Session* FindSession(const std::string& sid) const;
  uint32_t NewSsrc(const SessionMedia& other);

  CallSessionClient* client_;
  uint32_t id_;
  bool has_video_ = false;
  bool muted_ = false;
  bool send_to_voicemail_ = false;
  std::vector<Session*> sessions_;
  std::map<std::string, SessionMedia> media_;  // by session id
  // Placed sessions whose no-answer timer runs, by session id.
  std::set<std::string> ringing_;
};

}  // namespace cricket

#endif  // KIT_P2P_CALL_H_
