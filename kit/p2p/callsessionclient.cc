/*
 * Keeps the table of live calls, routes received sessions to them and passes device settings to
 * the media engine. A received session enters through OnSessionCreate, which picks or creates its
 * call. When a call reports itself empty, OnCallEmpty posts its id and OnMessage destroys the call
 * on a later turn. Device and volume methods go through OnMedia, which blocks the caller until the
 * engine has answered. The destructor sets shutdown_ so that notices raised while it ends the
 * calls are ignored.
 */
#include "kit/p2p/callsessionclient.h"

#include "kit/base/logging.h"
#include "kit/p2p/sessionmanager.h"

namespace cricket {

namespace {
enum { MSG_DESTROY_CALL = 1 };  // data: the call id
}  // namespace

CallSessionClient::CallSessionClient(const buzz::Jid& jid, SessionManager* manager,
                                     rtc::Thread* worker_thread,
                                     std::unique_ptr<CallMedia> media, CallTransport* transport)
    : jid_(jid),
      session_manager_(manager),
      worker_thread_(worker_thread),
      media_(std::move(media)),
      transport_(transport) {
  session_manager_->AddClient(NS_JINGLE_RTP, this);
}

// calls_ and focus_call_ are emptied first, so slots of SignalCallDestroy find no call through
// FindCall while the calls are deleted. The engine goes last, so OnMedia still reaches it for
// whatever a call does while it ends.
CallSessionClient::~CallSessionClient() {
  shutdown_ = true;
  ClearPendingMessages();
  std::map<uint32_t, Call*> calls;
  calls.swap(calls_);
  focus_call_ = nullptr;
  for (auto& entry : calls) {
    Call* call = entry.second;
    std::vector<Session*> sessions = call->sessions();
    for (Session* session : sessions) {
      call->OnSessionDestroy(session);
      session_manager_->DestroySession(session);
    }
    SignalCallDestroy(call);
    delete call;
  }
  session_manager_->RemoveClient(NS_JINGLE_RTP);
  // The engine ends where it ran.
  if (media_)
    worker_thread_->Invoke<void>([this] { media_.reset(); });
}

// The call is in calls_ before the signal fires, so a slot can already find it by id. The client
// keeps ownership.
Call* CallSessionClient::CreateCall() {
  Call* call = new Call(this, next_call_id_++);
  calls_[call->id()] = call;
  SignalCallCreate(call);
  return call;
}

Call* CallSessionClient::FindCall(uint32_t id) const {
  auto it = calls_.find(id);
  return it == calls_.end() ? nullptr : it->second;
}

bool CallSessionClient::OnMedia(const std::function<bool(CallMedia*)>& f) {
  if (!media_)
    return false;
  // Invoke returns only after the lambda has run, which is why |f| may be captured by reference.
  return worker_thread_->Invoke<bool>([this, &f] { return f(media_.get()); });
}

std::vector<std::string> CallSessionClient::Devices(
    const std::function<std::vector<std::string>(CallMedia*)>& f) {
  std::vector<std::string> names;
  OnMedia([&](CallMedia* m) {
    names = f(m);
    return true;
  });
  return names;
}

bool CallSessionClient::SetAudioInputDevice(const std::string& name) {
  audio_input_ = name;
  const std::string in = audio_input_, out = audio_output_;
  return OnMedia([&](CallMedia* m) { return m->SetAudioDevices(in, out); });
}

bool CallSessionClient::SetAudioOutputDevice(const std::string& name) {
  audio_output_ = name;
  const std::string in = audio_input_, out = audio_output_;
  return OnMedia([&](CallMedia* m) { return m->SetAudioDevices(in, out); });
}

bool CallSessionClient::SetVideoCaptureDevice(const std::string& name) {
  return OnMedia([&](CallMedia* m) { return m->SetVideoCaptureDevice(name); });
}

// False covers both a missing engine and an engine that refused. The err=-1 in the log is fixed
// text, not a code from the engine.
bool CallSessionClient::SetSpeakerVolume(int level) {
  bool ok = OnMedia([&](CallMedia* m) { return m->SetSpeakerVolume(level); });
  if (!ok)
    LOG(LS_WARNING) << "SetSpeakerVolume(" << level << ") failed, err=-1";
  return ok;
}

bool CallSessionClient::SetMicVolume(int level) {
  bool ok = OnMedia([&](CallMedia* m) { return m->SetMicVolume(level); });
  if (!ok)
    LOG(LS_WARNING) << "SetMicVolume(" << level << ") failed, err=-1";
  return ok;
}

std::vector<std::string> CallSessionClient::GetAudioInputDevices() {
  return Devices([](CallMedia* m) { return m->GetAudioInputDevices(); });
}

std::vector<std::string> CallSessionClient::GetAudioOutputDevices() {
  return Devices([](CallMedia* m) { return m->GetAudioOutputDevices(); });
}

std::vector<std::string> CallSessionClient::GetVideoCaptureDevices() {
  return Devices([](CallMedia* m) { return m->GetVideoCaptureDevices(); });
}

void CallSessionClient::OnSessionCreate(Session* session, bool received) {
  if (!received)
    return;  // placed sessions join their call in Call::StartSession
  // With multisession on and call 1 focused, a received session joins call 1. With no focus it
  // gets a new call, say 2, and nothing here moves the focus.
  Call* call = (multisession_ && focus_call_) ? focus_call_ : CreateCall();
  call->AddSession(session, CallOptions());
  LOG(LS_INFO) << "addtest-reconnect:Call::IncomingSession SignalSessionState STATE_RECEIVEDINITIATE";
}

void CallSessionClient::OnSessionDestroy(Session* session) {
  if (shutdown_)
    return;
  for (auto& entry : calls_) {
    if (entry.second->HasSession(session)) {
      entry.second->OnSessionDestroy(session);
      break;
    }
  }
}

void CallSessionClient::OnCallEmpty(Call* call) {
  if (shutdown_)
    return;
  // The id travels instead of the pointer: if two messages are queued for one call, the second
  // finds nothing in FindCall and is dropped.
  session_manager_->signaling_thread()->Post(this, MSG_DESTROY_CALL,
                                             new rtc::TypedMessageData<uint32_t>(call->id()));
}

void CallSessionClient::OnMessage(rtc::Message* msg) {
  std::unique_ptr<rtc::MessageData> data(msg->pdata);
  if (msg->message_id != MSG_DESTROY_CALL)
    return;
  uint32_t id = static_cast<rtc::TypedMessageData<uint32_t>*>(data.get())->data();
  Call* call = FindCall(id);
  // A call that took a new session meanwhile goes on.
  if (call && call->sessions().empty())
    DestroyCall(call);
}

void CallSessionClient::DestroyCall(Call* call) {
  // The call leaves the table and the focus before the signal but is deleted after it, so slots
  // can read it but not look it up.
  calls_.erase(call->id());
  if (focus_call_ == call)
    focus_call_ = nullptr;
  SignalCallDestroy(call);
  delete call;
}

}  // namespace cricket
