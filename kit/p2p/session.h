// One Jingle session (XEP-0166) with its ICE transport channel.
//
// Everything runs on the signalling thread. Connection reports: every change
// of the transport's writability fires SignalSessionBreak(session, writable);
// while the transport is not writable (and from the moment the channel is
// created until it first is) a 5 s timeout runs, and on expiry the session
// gets ERROR_TIME and reports (session, false). Sending or receiving a
// terminate also reports (session, false).
#ifndef KIT_P2P_SESSION_H_
#define KIT_P2P_SESSION_H_

#include <map>
#include <memory>
#include <string>

#include "kit/base/messagehandler.h"
#include "kit/base/sigslot.h"
#include "kit/base/thread.h"
#include "kit/p2p/datagramchannel.h"
#include "kit/p2p/pseudotcpchannel.h"
#include "kit/p2p/sessiondescription.h"

namespace cricket {

class SessionClient;
class SessionManager;

class Session : public rtc::MessageHandler, public sigslot::has_slots<> {
 public:
  enum State {
    STATE_INIT = 0,
    STATE_SENTINITIATE = 1,
    STATE_RECEIVEDINITIATE = 2,
    STATE_SENTPRACCEPT = 3,
    STATE_SENTACCEPT = 4,
    STATE_RECEIVEDPRACCEPT = 5,
    STATE_RECEIVEDACCEPT = 6,
    STATE_SENTMODIFY = 7,
    STATE_RECEIVEDMODIFY = 8,
    STATE_SENTREJECT = 9,
    STATE_RECEIVEDREJECT = 10,
    STATE_SENTREDIRECT = 11,
    STATE_SENTTERMINATE = 12,
    STATE_RECEIVEDTERMINATE = 13,
    STATE_INPROGRESS = 14,
    STATE_DEINIT = 15,
  };
  enum Error {
    ERROR_NONE = 0,
    ERROR_TIME = 1,      // the transport stayed unwritable too long
    ERROR_RESPONSE = 2,  // the peer answered a request with an error
    ERROR_NETWORK = 3,   // the transport found no way to the peer
  };

  static const int kSessionTimeoutMs = 5 * 1000;

  Session(SessionManager* manager, const std::string& local_name,
          const std::string& remote_name, const std::string& sid,
          const std::string& content_type, bool initiator, SessionClient* client);
  ~Session() override;

  const std::string& id() const { return sid_; }
  const std::string& local_name() const { return local_name_; }
  const std::string& remote_name() const { return remote_name_; }
  const std::string& content_type() const { return content_type_; }
  bool initiator() const { return initiator_; }
  SessionClient* client() const { return client_; }
  State state() const { return state_; }
  Error error() const { return error_; }
  const std::string& error_text() const { return error_text_; }
  const SessionDescription* remote_description() const { return remote_description_.get(); }
  const SessionDescription* local_description() const { return local_description_.get(); }
  const std::string& connection_text() const { return connection_text_; }

  // The pseudo-TCP channel of |content_name|, run on |stream_thread|, which
  // this session keeps alive until the channel is gone. |gathered|, when
  // given, is a channel on |stream_thread| that gathered ahead (Gather) and is
  // taken instead of a new one.
  PseudoTcpChannel* CreateChannel(const std::string& content_name,
                                  std::shared_ptr<rtc::Thread> stream_thread,
                                  std::unique_ptr<PseudoTcpChannel> gathered = nullptr);
  PseudoTcpChannel* channel() const { return channel_.get(); }

  // The media channel of |content_name| (components 1 RTP and 2 RTCP), run
  // on |network_thread|, which this session keeps alive until the channel is
  // gone. Its candidates go into the content of that name; the initiate or
  // accept waits for those of every channel. Gathering starts once the media
  // engine has attached its receiver (DatagramChannel::StartGathering).
  // The connection text is taken from the "audio" channel's RTP component.
  DatagramChannel* CreateDatagramChannel(const std::string& content_name,
                                         std::shared_ptr<rtc::Thread> network_thread);
  DatagramChannel* datagram_channel(const std::string& content_name) const;

  // Sends the initiate to |to| once the channel has its candidates.
  bool Initiate(const std::string& to, SessionDescription* offer);
  // Accepts a received initiate with |answer|; sent once candidates are ready.
  bool Accept(SessionDescription* answer);
  bool Reject(const std::string& reason);
  // Sends a terminate with |reason|. False (and nothing sent) when the session
  // already sent or received one; a rejected session sends nothing but moves
  // to sent terminate.
  bool TerminateWithReason(const std::string& reason);
  bool Terminate() { return TerminateWithReason(STR_TERMINATE_SUCCESS); }

  sigslot::signal2<Session*, State> SignalState;
  sigslot::signal2<Session*, bool> SignalSessionBreak;
  // The channel's stream ended.
  sigslot::signal1<Session*> SignalChannelClosed;

  // From the session manager.
  void OnIncomingInitiate(std::unique_ptr<SessionDescription> offer);
  void OnIncomingAccept(std::unique_ptr<SessionDescription> answer);
  void OnIncomingTerminate(const std::string& reason);
  void OnRequestError();

  void OnMessage(rtc::Message* msg) override;

 private:
  void SetState(State state);
  void SetError(Error error, const std::string& text);
  void OnCandidatesReady(PseudoTcpChannel* channel, const TransportInfo& info);
  void OnWritableState(PseudoTcpChannel* channel, bool writable);
  void OnChannelFailed(PseudoTcpChannel* channel);
  void OnChannelClosed(PseudoTcpChannel* channel);
  void OnDatagramCandidatesReady(DatagramChannel* channel, const TransportInfo& info);
  void OnDatagramWritableState(DatagramChannel* channel, int component, bool writable);
  void OnDatagramFailed(DatagramChannel* channel);
  bool LocalTransportsReady() const;
  void OnWritabilityChanged(bool writable, bool any_writable);
  void SendPending();
  void ApplyRemoteTransport();

  SessionManager* manager_;
  std::string local_name_;
  std::string remote_name_;
  std::string sid_;
  std::string content_type_;
  bool initiator_;
  SessionClient* client_;
  State state_ = STATE_INIT;
  Error error_ = ERROR_NONE;
  std::string error_text_;
  std::string connection_text_;
  std::unique_ptr<SessionDescription> local_description_;
  std::unique_ptr<SessionDescription> remote_description_;
  std::string channel_content_;
  std::shared_ptr<rtc::Thread> stream_thread_;
  std::unique_ptr<PseudoTcpChannel> channel_;
  std::shared_ptr<rtc::Thread> network_thread_;
  std::map<std::string, std::unique_ptr<DatagramChannel>> datagram_channels_;
  std::map<std::string, TransportInfo> datagram_transports_;
  TransportInfo local_transport_;
  bool local_transport_ready_ = false;
  bool initiate_pending_ = false;
  bool accept_pending_ = false;
};

}  // namespace cricket

#endif  // KIT_P2P_SESSION_H_
