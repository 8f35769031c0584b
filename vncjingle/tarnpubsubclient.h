#ifndef VNCJINGLE_TARNPUBSUBCLIENT_H_
#define VNCJINGLE_TARNPUBSUBCLIENT_H_

#include <memory>
#include <string>
#include <vector>

#include "kit/base/sigslot.h"
#include "kit/xmpp/jid.h"
#include "kit/xmpp/pubsubnodeclient.h"
#include "kit/xmpp/pubsubstatetracker.h"
#include "kit/xmpp/xmlelement.h"
#include "kit/xmpp/xmpptask.h"

// The media states of a room's members, kept on the room's publish-subscribe
// node: seven boolean states per member nick, of which this client publishes
// four (audio-mute, video-mute, desktop-mute, control) for its own nick and
// follows all seven for everybody.
//
// Only items that the service stamped as published by the member they name
// count: the item's publisher must be that member's occupant JID in this
// room (room/nick) or its own JID (nick@domain), its payload a state of the
// namespace "quenlor:muc#media" whose nick attribute is that member, and its
// id "<state>:<nick>". Anything else is dropped with a warning, so nobody can
// set another member's states. "control:<nick>" means: the sharer <nick> lets
// its viewers control its desktop.
//
// When the first answer to RequestAll arrives, items of this client's own
// nick that a previous session left on the node (states this client has not
// published itself yet) are retracted.
//
// Signalling thread only; the GUI thread reaches it through the synchronous
// hand-over.
class TarnPubSubClient : public sigslot::has_slots<> {
 public:
  enum State {
    kAudioMute,
    kVideoMute,
    kDesktopMute,
    kPresentApply,
    kPresent,
    kControlApply,
    kControl,
    kStateCount
  };
  static const char* StateName(State state);

  // |node_jid|: pubsub.<domain> with the room's id as node; |room_jid|: the
  // room itself (room id @ the room service).
  TarnPubSubClient(buzz::XmppTaskParentInterface* parent,
                   const buzz::Jid& node_jid, const std::string& own_nick,
                   const buzz::Jid& room_jid);
  ~TarnPubSubClient() override;

  // (nick, old value, new value), one signal per state.
  sigslot::signal3<const std::string&, bool, bool> SignalAudioMuteStateChange;
  sigslot::signal3<const std::string&, bool, bool> SignalVideoMuteStateChange;
  sigslot::signal3<const std::string&, bool, bool> SignalDesktopMuteStateChange;
  sigslot::signal3<const std::string&, bool, bool> SignalPresentApplyStateChange;
  sigslot::signal3<const std::string&, bool, bool> SignalPresentStateChange;
  sigslot::signal3<const std::string&, bool, bool> SignalControlApplyStateChange;
  sigslot::signal3<const std::string&, bool, bool> SignalControlStateChange;
  // (node, error stanza) when the items request fails.
  sigslot::signal2<const std::string&, const buzz::XmlElement&>
      SignalRequestError;
  // Per state: task id of a publish or retract that succeeded, or (task id,
  // error stanza) of one that failed.
  sigslot::signal1<const std::string&> SignalPublishResult[kStateCount];
  sigslot::signal2<const std::string&, const buzz::XmlElement&>
      SignalPublishError[kStateCount];

  // Follows the node's notifications, then asks for its current items.
  void RequestAll();

  void PublishAudioMuteState(bool on, std::string* task_id_out);
  void PublishVideoMuteState(bool on, std::string* task_id_out);
  void PublishDesktopMuteState(bool on, std::string* task_id_out);
  // This member, sharing its desktop, lets its viewers control it (or not).
  void PublishControlState(bool on, std::string* task_id_out);

  // Retracts every item of the own nick that the node holds for the four
  // published states, and gives the requests' task ids. Before leaving the
  // room, wait for their answers (SignalPublishResult or SignalPublishError):
  // the service takes retractions only from members still in the room.
  std::vector<std::string> RetractOwnItems();

  // The value last seen for |nick| of |state|.
  bool StateOf(State state, const std::string& nick) const;

  const buzz::Jid& node_jid() const { return node_jid_; }
  // The node client whose items this client takes (tests feed it).
  buzz::PubSubNodeClient* node_client() const { return node_client_.get(); }
  const std::string& own_nick() const { return own_nick_; }

 private:
  void OnItems(buzz::PubSubNodeClient*,
               const std::vector<buzz::PubSubItem>& items);
  void OnRequestDone(buzz::PubSubNodeClient*);
  void OnRequestError(buzz::PubSubNodeClient*, const buzz::XmlElement* stanza);
  void PublishOwn(State state, bool on, std::string* task_id_out);
  // Whether |item| carries a state that its publisher may set.
  bool Believable(const buzz::PubSubItem& item) const;

  // Passes one tracker's signals on as the client's signals of its state.
  class Relay : public sigslot::has_slots<> {
   public:
    Relay(TarnPubSubClient* owner, State state)
        : owner_(owner), state_(state) {}
    void OnChange(const std::string& publisher, const std::string& nick,
                  bool old_value, bool new_value);
    void OnResult(const std::string& task_id, const buzz::XmlElement* item);
    void OnError(const std::string& task_id, const buzz::XmlElement* item,
                 const buzz::XmlElement* stanza);

   private:
    TarnPubSubClient* owner_;
    State state_;
  };
  sigslot::signal3<const std::string&, bool, bool>* ChangeSignal(State state);

  const buzz::Jid node_jid_;
  const std::string own_nick_;
  const buzz::Jid room_jid_;
  const std::string domain_;  // the users' domain
  std::unique_ptr<buzz::PubSubNodeClient> node_client_;
  std::unique_ptr<buzz::PubSubStateTracker> trackers_[kStateCount];
  std::unique_ptr<Relay> relays_[kStateCount];
  bool answered_ = false;
  bool published_[kStateCount] = {};  // by this client, since it was made
};

#endif  // VNCJINGLE_TARNPUBSUBCLIENT_H_
