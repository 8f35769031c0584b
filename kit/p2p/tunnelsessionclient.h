// Desktop tunnels over Jingle: sessions whose one content "tunnel" carries a
// description of the kind "quenlor:jingle:tunnel" and a pseudo-TCP stream.
//
// Everything runs on the signalling thread except CreateTunnel, which any
// thread may call (it waits for the signalling thread). Tunnels are kept by
// session: an outgoing and an accepted tunnel with the same peer are two
// entries, and ending one never touches the other.
#ifndef KIT_P2P_TUNNELSESSIONCLIENT_H_
#define KIT_P2P_TUNNELSESSIONCLIENT_H_

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kit/base/messagehandler.h"
#include "kit/base/sigslot.h"
#include "kit/base/thread.h"
#include "kit/p2p/pseudotcpchannel.h"
#include "kit/p2p/session.h"
#include "kit/p2p/sessionclient.h"
#include "kit/p2p/sessiondescription.h"
#include "kit/p2p/streaminterface.h"
#include "kit/p2p/tunnelsession.h"
#include "kit/xmpp/jid.h"

namespace cricket {

class SessionManager;

class TunnelSessionClientBase : public SessionClient,
                                public rtc::MessageHandler,
                                public sigslot::has_slots<> {
 public:
  enum { MSG_CREATE_TUNNEL = 5, MSG_REFILL_SPARES = 6 };

  TunnelSessionClientBase(const buzz::Jid& jid, SessionManager* manager,
                          const std::string& ns);
  ~TunnelSessionClientBase() override;

  // (session, connected): every connection report of every tunnel session,
  // and (session, false) when a tunnel session is destroyed. An outgoing
  // tunnel ended through DestroyOutTunnel reports nothing more: its viewer
  // asked for the end, and its late reports would otherwise be taken for
  // those of the viewer's next tunnel to the same peer.
  sigslot::signal2<Session*, bool> SignalTunnelDestroyed;

  const buzz::Jid& jid() const { return jid_; }
  SessionManager* session_manager() const { return session_manager_; }

  void OnSessionCreate(Session* session, bool received) override;
  void OnSessionDestroy(Session* session) override;
  virtual void OnIncomingTunnel(const buzz::Jid& jid, Session* session) = 0;
  virtual void NotifyTunnelDestroyed(Session* session, bool connected);

  // Opens a tunnel to |to| whose stream runs on *|stream_thread| (kept alive
  // by the tunnel). Any thread. When *|stream_thread| is null, the stream runs
  // on the spare channel's thread or on a new thread named "tunnel", and
  // *|stream_thread| names it on return. Null when no offer can be built.
  rtc::StreamInterface* CreateTunnel(const buzz::Jid& to, const std::string& description,
                                     std::shared_ptr<rtc::Thread>* stream_thread);
  // Accepts a received tunnel; its stream runs on the signalling thread.
  rtc::StreamInterface* AcceptTunnel(Session* session);
  void DeclineTunnel(Session* session);

  // Ends every tunnel, outgoing and accepted.
  void DestroyAllOutTunnel();
  // Ends the outgoing tunnels whose peer JID text is exactly |peer|; they
  // report nothing more.
  void DestroyOutTunnel(const std::string& peer);
  // Ends every tunnel, outgoing and accepted, of the peer |peer| (exact).
  void DestroyPeerTunnels(const std::string& peer);

  size_t tunnel_count() const { return tunnels_.size(); }

  // Signalling thread. Keeps one channel gathered ahead for the next tunnel
  // of each kind, outgoing (on a thread of its own) and accepted (on the
  // signalling thread): that tunnel then offers or answers with candidates at
  // once instead of waiting for its STUN and TURN answers, and the next spare
  // gathers kSpareRefillDelayMs after. A spare gathered with another port
  // configuration, or longer ago than kSpareMaxAgeMs (kit clock; its host
  // addresses may be gone), is dropped instead of used. Off by default;
  // turning it off drops the spares.
  void KeepSpareChannels(bool on);
  static const int kSpareMaxAgeMs = 10 * 60 * 1000;
  // A used spare's successor starts gathering this long after (kit clock).
  static const int kSpareRefillDelayMs = 1000;
  // Tests: the spare channel of each kind, or null.
  const PseudoTcpChannel* spare_channel(bool outgoing) const {
    return (outgoing ? outgoing_spare_ : accepted_spare_).channel.get();
  }

  void OnMessage(rtc::Message* msg) override;

 protected:
  virtual SessionDescription* CreateOffer(const buzz::Jid& jid,
                                          const std::string& description) = 0;
  virtual SessionDescription* CreateAnswer(const SessionDescription* offer) = 0;
  TunnelSession* MakeTunnelSession(Session* session, std::shared_ptr<rtc::Thread> stream_thread,
                                   bool outgoing,
                                   std::unique_ptr<PseudoTcpChannel> gathered = nullptr);

 private:
  struct CreateTunnelData;
  struct Spare {
    std::unique_ptr<PseudoTcpChannel> channel;
    std::shared_ptr<rtc::Thread> thread;
    PortConfiguration config;
    int64_t gathered_at = 0;
  };
  // The spare's channel and thread when it may serve; otherwise drops it.
  // Either way the spares are filled again after the caller's work.
  std::unique_ptr<PseudoTcpChannel> TakeSpare(Spare* spare,
                                              std::shared_ptr<rtc::Thread>* thread);
  void RefillSpares();
  void DropSpare(Spare* spare);
  // Message 5: builds the offer, creates and initiates the session.
  void DoCreateTunnel(CreateTunnelData* data);
  void OnTunnelBreak(Session* session, bool connected);
  void Forget(TunnelSession* tunnel);

  buzz::Jid jid_;
  SessionManager* session_manager_;
  std::vector<TunnelSession*> tunnels_;              // owned, creation order
  std::map<Session*, TunnelSession*> tunnel_map_;    // by session
  std::set<Session*> ended_by_viewer_;                // until destroyed; no reports
  std::string namespace_;
  bool shutdown_ = false;
  bool keep_spares_ = false;
  Spare outgoing_spare_;
  Spare accepted_spare_;
};

class TunnelSessionClient : public TunnelSessionClientBase {
 public:
  TunnelSessionClient(const buzz::Jid& jid, SessionManager* manager);
  ~TunnelSessionClient() override;

  // (client, peer, description text, session) for a received tunnel that
  // carries a readable tunnel description.
  sigslot::signal4<TunnelSessionClient*, buzz::Jid, std::string, Session*> SignalIncomingTunnel;

  void OnIncomingTunnel(const buzz::Jid& jid, Session* session) override;

  // The description text of the first tunnel content, or false.
  static bool FindTunnelDescription(const SessionDescription* desc, std::string* name,
                                    std::string* text);

 protected:
  SessionDescription* CreateOffer(const buzz::Jid& jid, const std::string& description) override;
  SessionDescription* CreateAnswer(const SessionDescription* offer) override;
};

}  // namespace cricket

#endif  // KIT_P2P_TUNNELSESSIONCLIENT_H_
