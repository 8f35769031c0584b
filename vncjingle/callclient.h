#ifndef VNCJINGLE_CALLCLIENT_H_
#define VNCJINGLE_CALLCLIENT_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/base/sigslot.h"
#include "kit/base/socketaddress.h"
#include "kit/base/thread.h"
#include "kit/p2p/call.h"
#include "kit/p2p/callmedia.h"
#include "kit/p2p/calltransport.h"
#include "kit/p2p/portallocator.h"
#include "kit/xmpp/jid.h"

namespace buzz {
class XmppClient;
}
namespace cricket {
class CallSessionClient;
class DatagramCallTransport;
class Session;
class SessionManager;
class SessionManagerTask;
class TunnelSessionClient;
}

class VncJingleSocket;

// The room's layer over the Jingle kit: the port allocator with the room's
// relay set-up, the session manager and its XMPP task, the tunnel session
// client for desktop tunnels, the call session client with the media engine
// for audio and video calls, the member table and the reports.
//
// Everything runs on the signalling thread (the thread of the XMPP client);
// other threads reach it by a synchronous call there.
//
// The relay information is the room's own, given at construction: the
// relay hosts and STUN addresses, when not empty, replace the allocator's
// built-in ones.
//
// Members are known by their full JIDs: only a current member, compared by
// full JID, can open a tunnel to this side, and only while the desktop is
// shared; only a current member of this side's own domain can call it, and a
// member who leaves has its call sessions ended. Desktop and call reports
// name the peer by its full JID; desktop reports also say which way the
// tunnel goes.
//
// Calls: the first placed or received session makes a call current (call_);
// later received sessions join it while multisession is on. A session is
// listed under its own call until it ends; its media stops and its renderers
// are detached on the media worker thread before it goes. The muted flag is
// recorded at any time and applies to every call.
class CallClient : public sigslot::has_slots<> {
 public:
  CallClient(rtc::Thread* signaling_thread, buzz::XmppClient* xmpp_client,
             const cricket::RelayInfo& relay_info);
  ~CallClient() override;

  // An accepted incoming tunnel with the member's full JID: the receiver owns
  // the socket from then on (one receiver: the RFB server, whose client
  // deletes it when done).
  sigslot::signal2<VncJingleSocket*, std::string> SignalDesktopSocket;
  // (peer full JID, connection text, connected) for the sessions of the
  // listed calls: true with each writability report, false when the
  // transport breaks or times out, and twice when a session ends (its
  // terminate, then its break report); nothing for a session after that.
  sigslot::signal3<std::string, std::string, bool> SignalCallConnectionState;
  // (peer full JID, outgoing, connected) for every tunnel report: true while
  // its transport is writable, false when it stops being writable, times
  // out, ends or is destroyed. Outgoing tunnels show the peer's desktop here;
  // the others (accepted) show this side's desktop to the peer.
  sigslot::signal3<std::string, bool, bool> SignalDesktopConnectionState;

  // Fields the room model sets before InitMedia.
  void set_portallocator_flags(uint32_t flags) { portallocator_flags_ = flags; }
  void set_turn_credentials(const std::string& user, const std::string& password) {
    turn_username_ = user;
    turn_password_ = password;
  }
  // Host candidates only on these addresses (tests on loopback); empty: all
  // interfaces but loopback.
  void set_local_addresses(const std::vector<std::string>& addresses) {
    local_addresses_ = addresses;
  }

  // The engine of the calls, owned from here (deleted on the media worker
  // thread); without one, calls carry no media and their sessions end when
  // they would start. Before InitMedia.
  void set_call_media(std::unique_ptr<cricket::CallMedia> media) { call_media_ = std::move(media); }
  // Or an engine made by |factory| on the media worker thread (given to it)
  // when InitMedia starts that thread; used when no engine was set.
  typedef std::function<std::unique_ptr<cricket::CallMedia>(rtc::Thread* worker)> MediaFactory;
  void set_call_media_factory(MediaFactory factory) { media_factory_ = std::move(factory); }
  // The transport of call sessions (not owned); by default a datagram
  // channel per content on the media worker thread, which the engine's
  // RTP and RTCP use. Before InitMedia.
  void set_call_transport(cricket::CallTransport* transport) { call_transport_ = transport; }
  void set_auto_accept(bool on) { auto_accept_ = on; }
  void set_multisession(bool on) { multisession_ = on; }
  // Desktop tunnels start from channels gathered ahead, one for the next
  // tunnel to a sharer and one for the next viewer's, so that a desktop
  // appears without waiting for either side's STUN and TURN answers (each
  // spare holds its TURN allocation while it waits). Before InitMedia.
  void set_spare_tunnels(bool on) { spare_tunnels_ = on; }

  // Builds the allocator, the session manager, its task, the tunnel session
  // client and the call session client. Once, on the signalling thread.
  void InitMedia();

  const cricket::RelayInfo& relay_info() const { return relay_info_; }
  cricket::HttpPortAllocator* port_allocator() const { return port_allocator_.get(); }

  // The member table, by full JID text; |member| is stored, never called.
  void AddMember(const std::string& member_jid, void* member);
  void RemoveMember(const std::string& member_jid);
  bool IsMember(const buzz::Jid& jid) const;

  // Whether the local desktop is shared: incoming tunnels are refused
  // while it is not. Turning it off ends every tunnel.
  void SetDesktopShared(bool shared);
  bool desktop_shared() const { return desktop_shared_; }

  // Opens a tunnel to |peer| (a full JID text); the caller owns the socket.
  // Null when the JID is not valid or no offer can be built.
  VncJingleSocket* ConnectVncTunnel(const std::string& peer);
  // Ends the outgoing tunnels to |peer|, or every tunnel (outgoing and
  // accepted) with an empty text.
  void DisconnectVncTunnel(const std::string& peer);

  // Places a call session to |peer| (a full JID text) in the current call,
  // or a new one. False when the JID is blank or no full JID, or before
  // InitMedia.
  bool PlaceCall(const std::string& peer, const cricket::CallOptions& options);
  // Ends the current call's sessions of |peer|, or all of them (and the call
  // stops being current) with an empty text.
  void HangupCall(const std::string& peer);
  // Record the flag, with or without a call, and apply it to every call.
  void MuteCall();
  void UnmuteCall();
  bool muted() const { return muted_; }

  // The camera: with an empty user, SetCapturerForUser turns video on and
  // gives the camera to every session of the current call; with a user (a
  // full JID text), to that user's session. UpdateCapturerForUser with an
  // empty user turns video off and takes the camera from every session;
  // with a user, it gives it to that user's session. Video on or off is
  // kept also without a call: sessions that start later follow it.
  void SetCapturerForUser(const std::string& user);
  void UpdateCapturerForUser(const std::string& user);

  // The camera's capture format for its next start: the media engine takes
  // it now, also while the camera runs. False when there is no engine or it
  // refuses the format (the camera then keeps the one it has).
  bool SetCaptureFormat(const cricket::VideoFormat& format);

  bool GetAudioInputDevices(std::vector<std::string>* names);
  bool GetAudioOutputDevices(std::vector<std::string>* names);
  bool GetVideoCaptureDevices(std::vector<std::string>* names);
  bool SetAudioInputDevice(const std::string& name);
  bool SetAudioOutputDevice(const std::string& name);
  bool SetVideoCaptureDevice(const std::string& name);
  // Levels 0-255.
  bool SetSpeakerVolume(int level);
  bool SetMicVolume(int level);

  // Renderers of remote video, kept by (session id, SSRC) and owned here.
  // Each is attached on the media worker thread, and detached there before
  // it is deleted: when its view is removed, when its session ends, and by
  // DestroyRenderers.
  bool AddStaticRenderedView(const std::string& session_id, uint32_t ssrc,
                             std::unique_ptr<cricket::VideoRenderer> renderer);
  void RemoveStaticRenderedView(const std::string& session_id, uint32_t ssrc);
  void DestroyRenderers();

  cricket::TunnelSessionClient* tunnel_session_client() const { return tunnel_client_.get(); }
  cricket::SessionManager* session_manager() const { return session_manager_.get(); }
  cricket::CallSessionClient* call_session_client() const { return call_client_.get(); }
  cricket::Call* call() const { return call_; }
  // The listed sessions of a call, in the order they were added.
  std::vector<cricket::Session*> CallSessions(uint32_t call_id) const;

 private:
  typedef std::pair<std::string, uint32_t> RendererKey;

  void OnCallCreate(cricket::Call* call);
  void OnCallDestroy(cricket::Call* call);
  void OnSessionState(cricket::Call* call, cricket::Session* session,
                      cricket::Session::State state);
  void OnSessionBreak(cricket::Call* call, cricket::Session* session, bool connected);
  void OnDevicesChange();
  // Ends a listed session in its own call and unlists it.
  void RemoveSession(cricket::Call* call, cricket::Session* session);
  void ListSession(cricket::Call* call, cricket::Session* session);
  bool MayCall(const buzz::Jid& jid) const;
  void SetMutedEverywhere(bool muted);
  void DetachRenderers(const std::string& session_id);
  void DeleteRenderers(std::vector<RendererKey> keys);
  void OnIncomingTunnel(cricket::TunnelSessionClient* client, buzz::Jid jid,
                        std::string description, cricket::Session* session);
  void OnTunnelSessionState(cricket::Session* session, bool connected);

  rtc::Thread* signaling_thread_;
  buzz::XmppClient* xmpp_client_;
  const cricket::RelayInfo relay_info_;
  rtc::Thread* last_out_thread_ = nullptr;  // not owned; for logs only
  std::unique_ptr<rtc::Thread> worker_thread_;
  std::unique_ptr<cricket::HttpPortAllocator> port_allocator_;
  std::unique_ptr<cricket::SessionManager> session_manager_;
  // Owned by the task tree, which deletes it once done; null from then on.
  cricket::SessionManagerTask* session_manager_task_ = nullptr;
  void OnSessionManagerTaskDestroyed(cricket::SessionManagerTask* task);
  std::unique_ptr<cricket::TunnelSessionClient> tunnel_client_;
  std::unique_ptr<cricket::CallMedia> call_media_;  // until InitMedia
  MediaFactory media_factory_;
  cricket::CallTransport* call_transport_ = nullptr;
  std::unique_ptr<cricket::DatagramCallTransport> own_transport_;
  std::unique_ptr<cricket::CallSessionClient> call_client_;
  cricket::Call* call_ = nullptr;
  // Listed sessions by call id, and every session ever listed (by id) with
  // its call's id, until the call is destroyed: its reports pass.
  std::map<uint32_t, std::vector<cricket::Session*>> call_sessions_;
  std::map<std::string, uint32_t> reported_sessions_;
  std::map<RendererKey, std::unique_ptr<cricket::VideoRenderer>> renderers_;
  bool auto_accept_ = false;
  bool multisession_ = true;
  bool spare_tunnels_ = false;
  bool muted_ = true;
  bool camera_on_ = false;
  std::map<buzz::Jid, void*> members_;
  bool desktop_shared_ = false;
  uint32_t portallocator_flags_ = 0;
  std::string turn_username_;
  std::string turn_password_;
  std::vector<std::string> local_addresses_;
};

#endif  // VNCJINGLE_CALLCLIENT_H_
