/*
 * Tracks on/off states per nick in a pubsub node, with one tracker for each kind of state.
 * Incoming items pass an ownership check before the trackers see them, and tracker events leave
 * through relays that select the signal for their state. Publishing for the own nick also marks
 * the state as touched, so that the first answered request switches off only what this session has
 * not yet set.
 */
#include "vncjingle/tarnpubsubclient.h"

#include "kit/base/logging.h"
#include "kit/xmpp/constants.h"

namespace {

const char kMediaNamespace[] = "quenlor:muc#media";
const char kPubSubPrefix[] = "pubsub.";

// Indexed by State, so the order has to follow the enum. The same texts are the payload element
// names and the first part of the item ids, so changing one changes what is exchanged with other
// clients.
const char* const kStateNames[TarnPubSubClient::kStateCount] = {
    "audio-mute", "video-mute",    "desktop-mute", "present-apply",
    "present",    "control-apply", "control"};

// The states this client publishes for its own nick.
const TarnPubSubClient::State kPublished[] = {
    TarnPubSubClient::kAudioMute, TarnPubSubClient::kVideoMute,
    TarnPubSubClient::kDesktopMute, TarnPubSubClient::kControl};

// The trackers are made, and take each batch of items, in this order.
const TarnPubSubClient::State kFeedOrder[] = {
    TarnPubSubClient::kAudioMute,    TarnPubSubClient::kVideoMute,
    TarnPubSubClient::kControlApply, TarnPubSubClient::kControl,
    TarnPubSubClient::kDesktopMute,  TarnPubSubClient::kPresentApply,
    TarnPubSubClient::kPresent};

// Strips the leading service label to get the domain that member JIDs are compared with:
// "pubsub.example.org" gives "example.org", while "example.org" comes back unchanged.
std::string UsersDomain(const buzz::Jid& node_jid) {
  const std::string& domain = node_jid.domain();
  const std::string prefix(kPubSubPrefix);
  if (domain.compare(0, prefix.size(), prefix) == 0)
    return domain.substr(prefix.size());
  return domain;
}

}  // namespace

const char* TarnPubSubClient::StateName(State state) {
  return kStateNames[state];
}

// The node JID is split in two: its domain alone addresses the service, and its node part names
// the node there. The room JID is cut to its bare form because Believable compares it with a
// publisher's bare JID.
TarnPubSubClient::TarnPubSubClient(buzz::XmppTaskParentInterface* parent,
                                   const buzz::Jid& node_jid,
                                   const std::string& own_nick,
                                   const buzz::Jid& room_jid)
    : node_jid_(node_jid),
      own_nick_(own_nick),
      room_jid_(room_jid.BareJid()),
      domain_(UsersDomain(node_jid)),
      node_client_(new buzz::PubSubNodeClient(
          parent, buzz::Jid(std::string(), node_jid.domain(), std::string()),
          node_jid.node())) {
  for (State state : kFeedOrder) {
    buzz::PubSubStateTracker* tracker = new buzz::PubSubStateTracker(
        node_client_.get(), buzz::QName(kMediaNamespace, kStateNames[state]));
    trackers_[state].reset(tracker);
    // Each tracker gets a relay of its own, whose stored state tells the common handlers which
    // signal to raise.
    Relay* relay = new Relay(this, state);
    relays_[state].reset(relay);
    tracker->SignalStateChange.connect(relay, &Relay::OnChange);
    tracker->SignalPublishResult.connect(relay, &Relay::OnResult);
    tracker->SignalPublishError.connect(relay, &Relay::OnError);
  }
  node_client_->SignalItems.connect(this, &TarnPubSubClient::OnItems);
  node_client_->SignalRequestDone.connect(this,
                                          &TarnPubSubClient::OnRequestDone);
  node_client_->SignalRequestError.connect(this,
                                           &TarnPubSubClient::OnRequestError);
}

TarnPubSubClient::~TarnPubSubClient() {
  // Each tracker goes before the relay its signals are connected to, and the node client goes last
  // because the trackers were built with its raw pointer.
  for (int state = kStateCount - 1; state >= 0; --state) {
    trackers_[state].reset();
    relays_[state].reset();
  }
  node_client_.reset();
}

sigslot::signal3<const std::string&, bool, bool>* TarnPubSubClient::ChangeSignal(
    State state) {
  switch (state) {
    case kAudioMute: return &SignalAudioMuteStateChange;
    case kVideoMute: return &SignalVideoMuteStateChange;
    case kDesktopMute: return &SignalDesktopMuteStateChange;
    case kPresentApply: return &SignalPresentApplyStateChange;
    case kPresent: return &SignalPresentStateChange;
    case kControlApply: return &SignalControlApplyStateChange;
    // Stands for kControl and also gives the function a return value on every path.
    default: return &SignalControlStateChange;
  }
}

void TarnPubSubClient::Relay::OnChange(const std::string&,
                                       const std::string& nick, bool old_value,
                                       bool new_value) {
  (*owner_->ChangeSignal(state_))(nick, old_value, new_value);
}

void TarnPubSubClient::Relay::OnResult(const std::string& task_id,
                                       const buzz::XmlElement*) {
  owner_->SignalPublishResult[state_](task_id);
}

void TarnPubSubClient::Relay::OnError(const std::string& task_id,
                                      const buzz::XmlElement*,
                                      const buzz::XmlElement* stanza) {
  owner_->SignalPublishError[state_](task_id, *stanza);
}

// The outcome arrives later, in OnRequestDone or OnRequestError.
void TarnPubSubClient::RequestAll() {
  node_client_->RequestItems();
}

void TarnPubSubClient::PublishAudioMuteState(bool on, std::string* task_id) {
  PublishOwn(kAudioMute, on, task_id);
}

void TarnPubSubClient::PublishVideoMuteState(bool on, std::string* task_id) {
  PublishOwn(kVideoMute, on, task_id);
}

void TarnPubSubClient::PublishDesktopMuteState(bool on, std::string* task_id) {
  PublishOwn(kDesktopMute, on, task_id);
}

void TarnPubSubClient::PublishControlState(bool on, std::string* task_id) {
  PublishOwn(kControl, on, task_id);
}

void TarnPubSubClient::PublishOwn(State state, bool on, std::string* task_id) {
  // Set for off as well as on, and before the publish: from here on OnRequestDone leaves this
  // state alone.
  published_[state] = true;
  trackers_[state]->Publish(own_nick_, on, task_id);
}

// Publishes off for those own states that the trackers currently hold as on. The result has one
// task id per publish, in kPublished order, and is empty when nothing was on; the ids can be
// matched with those in the publish signals.
std::vector<std::string> TarnPubSubClient::RetractOwnItems() {
  std::vector<std::string> task_ids;
  for (State state : kPublished) {
    if (trackers_[state]->StateOf(own_nick_)) {
      task_ids.emplace_back();
      PublishOwn(state, false, &task_ids.back());
    }
  }
  return task_ids;
}

bool TarnPubSubClient::StateOf(State state, const std::string& nick) const {
  return trackers_[state]->StateOf(nick);
}

// Accepts an item only when its id, payload and publisher all name the same nick. For example,
// "audio-mute:ann" needs a single audio-mute element in the media namespace with nick "ann",
// published by the room occupant "ann" or by the user "ann" of the members' domain. The caller has
// to make sure that the item has a payload element, since it is dereferenced at once.
bool TarnPubSubClient::Believable(const buzz::PubSubItem& item) const {
  const buzz::XmlElement* payload = item.elem->FirstElement();
  if (item.elem->Elements().size() != 1 ||
      payload->Name().Namespace() != kMediaNamespace)
    return false;
  const std::string& state = payload->Name().LocalPart();
  bool known = false;
  for (const char* name : kStateNames)
    known = known || state == name;
  if (!known || !payload->HasAttr(buzz::QN_NICK))
    return false;
  const std::string& nick = payload->Attr(buzz::QN_NICK);
  if (nick.empty() || item.itemid != state + ":" + nick)
    return false;
  const buzz::Jid publisher(item.publisher);
  if (!publisher.IsValid())
    return false;
  // An occupant publishes under the room's JID with the nick as resource. A member publishes under
  // a user JID whose node is the nick, and there the resource does not matter.
  const bool occupant =
      publisher.BareJid() == room_jid_ && publisher.resource() == nick;
  const bool member = publisher.node() == nick && publisher.domain() == domain_;
  return occupant || member;
}

void TarnPubSubClient::OnItems(buzz::PubSubNodeClient*,
                               const std::vector<buzz::PubSubItem>& items) {
  std::vector<buzz::PubSubItem> believed;
  believed.reserve(items.size());
  // Items are judged one by one, so a refused item does not cost the rest of the batch.
  for (const buzz::PubSubItem& item : items) {
      // Retractions carry no payload; a tracker takes them only for an item
    // it has believed before.
    if (!item.elem || !item.elem->FirstElement() || Believable(item)) {
      believed.push_back(item);
      continue;
    }
    LOG(LS_WARNING) << "Dropped media-state item '" << item.itemid
                    << "' of node " << node_jid_.node() << ": publisher '"
                    << item.publisher << "' does not own it";
  }
  if (believed.empty())
    return;
  // Every tracker gets the whole accepted batch, with control-apply ahead of control and
  // present-apply ahead of present.
  for (State state : kFeedOrder)
    trackers_[state]->OnItems(believed);
}

void TarnPubSubClient::OnRequestDone(buzz::PubSubNodeClient*) {
  // The clean-up runs for the first answer only; later requests just refresh the trackers.
  if (answered_)
    return;
  answered_ = true;
  // What this session has published already may be in the answer too (the
  // service can answer after it has taken the first publishes): only the
  // states it has not touched yet are leftovers.
  for (State state : kPublished) {
    // If audio-mute and video-mute are both on for the own nick and this session has already
    // published video-mute, only audio-mute is switched off.
    if (!published_[state] && trackers_[state]->StateOf(own_nick_))
      PublishOwn(state, false, nullptr);
  }
}

// answered_ is left as it is, so after a failed first request the clean-up still happens on the
// next one that succeeds.
void TarnPubSubClient::OnRequestError(buzz::PubSubNodeClient* client,
                                      const buzz::XmlElement* stanza) {
  SignalRequestError(client->node(), *stanza);
}
