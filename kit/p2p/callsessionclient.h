// The session client of Jingle RTP calls: makes the calls, gives every call
// session (placed or received) to its call and its transport, destroys a
// call once its last session is gone, and owns the media engine, which it
// reaches on the media worker thread only.
//
// Everything but the engine runs on the signalling thread. Received sessions
// join the focused call when multisession is on, else they make a call of
// their own.
#ifndef KIT_P2P_CALLSESSIONCLIENT_H_
#define KIT_P2P_CALLSESSIONCLIENT_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/base/messagehandler.h"
#include "kit/base/sigslot.h"
#include "kit/base/thread.h"
#include "kit/p2p/call.h"
#include "kit/p2p/callmedia.h"
#include "kit/p2p/calltransport.h"
#include "kit/p2p/sessionclient.h"
#include "kit/xmpp/jid.h"

namespace cricket {

class SessionManager;

class CallSessionClient : public SessionClient,
                          public rtc::MessageHandler,
                          public sigslot::has_slots<> {
 public:
  // |media| may be null (calls then carry no media and every session is
  // refused when it would start); |transport| and |worker_thread| outlive
  // this client.
  CallSessionClient(const buzz::Jid& jid, SessionManager* manager, rtc::Thread* worker_thread,
                    std::unique_ptr<CallMedia> media, CallTransport* transport);
  ~CallSessionClient() override;

  const buzz::Jid& jid() const { return jid_; }
  SessionManager* session_manager() const { return session_manager_; }
  rtc::Thread* worker_thread() const { return worker_thread_; }
  CallTransport* transport() const { return transport_; }

  void set_multisession(bool on) { multisession_ = on; }
  bool multisession() const { return multisession_; }

  Call* CreateCall();
  void SetFocus(Call* call) { focus_call_ = call; }
  Call* focus_call() const { return focus_call_; }
  Call* FindCall(uint32_t id) const;
  size_t call_count() const { return calls_.size(); }

  // Runs |f| with the engine on the media worker thread and returns its
  // result; false without an engine.
  bool OnMedia(const std::function<bool(CallMedia*)>& f);

  // Devices and levels. The audio setters store their name and apply both
  // stored names again, so a name that failed once is tried again with the
  // next change.
  bool SetAudioInputDevice(const std::string& name);
  bool SetAudioOutputDevice(const std::string& name);
  bool SetVideoCaptureDevice(const std::string& name);
  bool SetSpeakerVolume(int level);
  bool SetMicVolume(int level);
  std::vector<std::string> GetAudioInputDevices();
  std::vector<std::string> GetAudioOutputDevices();
  std::vector<std::string> GetVideoCaptureDevices();

  sigslot::signal1<Call*> SignalCallCreate;
  sigslot::signal1<Call*> SignalCallDestroy;
  sigslot::signal0<> SignalDevicesChange;

  // SessionClient.
  void OnSessionCreate(Session* session, bool received) override;
  void OnSessionDestroy(Session* session) override;

  // From calls: a call whose sessions are all gone is destroyed later.
  void OnCallEmpty(Call* call);

  void OnMessage(rtc::Message* msg) override;

 private:
  void DestroyCall(Call* call);
  std::vector<std::string> Devices(
      const std::function<std::vector<std::string>(CallMedia*)>& f);

  buzz::Jid jid_;
  SessionManager* session_manager_;
  rtc::Thread* worker_thread_;
  std::unique_ptr<CallMedia> media_;
  CallTransport* transport_;
  bool multisession_ = true;
  bool shutdown_ = false;
  uint32_t next_call_id_ = 1;
  std::map<uint32_t, Call*> calls_;  // owned
  Call* focus_call_ = nullptr;
  std::string audio_input_;
  std::string audio_output_;
};

}  // namespace cricket

#endif  // KIT_P2P_CALLSESSIONCLIENT_H_
