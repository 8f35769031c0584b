/*
 * Keeps the local view of one chat room in step with what the server sends. Requests go out as
 * stanzas through the registered engine, and the answers come back through HandleStanza, which
 * keeps only traffic from the configured room and splits it into presences and messages. Presences
 * drive state_ and the member map; messages update the subject or reach the handler. Address and
 * nickname must be set before entering, since they are frozen until the room has been left. State
 * and members are updated before the matching handler call, so a callback reads the new situation.
 */
#include "kit/xmpp/chatroommodule.h"

#include <set>

#include "kit/base/logging.h"
#include "kit/xmpp/constants.h"

namespace buzz {
namespace {

const QName QN_MUC_X(NS_MUC, "x");
const QName QN_MUC_PASSWORD(NS_MUC, "password");
const QName QN_MUC_HISTORY(NS_MUC, "history");
const QName QN_DELAY("urn:xmpp:delay", "delay");
// Shares the local name "x" with QN_MUC_X but not the namespace: that one goes out with the entry
// request, this one is looked for in presences from the room.
const QName QN_MUC_USER_X(NS_MUC_USER, "x");
const QName QN_MUC_USER_ITEM(NS_MUC_USER, "item");
const QName QN_MUC_USER_STATUS(NS_MUC_USER, "status");

// Collects the codes into a set, so order and duplicates do not matter. A presence without the
// muc#user element gives an empty set.
std::set<std::string> StatusCodes(const XmlElement* presence) {
  std::set<std::string> codes;
  const XmlElement* x = presence->FirstNamed(QN_MUC_USER_X);
  if (x) {
    for (const XmlElement* s : x->ElementsNamed(QN_MUC_USER_STATUS))
      codes.insert(s->Attr(QN_CODE));
  }
  return codes;
}

// Maps the first child of the error element to a status by its local name alone: an error holding
// "conflict" gives NICKNAME_CONFLICT. A missing error, an empty one or an unknown condition ends
// as UNSPECIFIED.
XmppChatroomEnteredStatus EnterFailure(const XmlElement* presence) {
  const XmlElement* error = presence->FirstNamed(QN_ERROR);
  const XmlElement* condition = error ? error->FirstElement() : nullptr;
  std::string name = condition ? condition->Name().LocalPart() : "";
  if (name == "conflict")
    return XMPP_CHATROOM_ENTERED_FAILURE_NICKNAME_CONFLICT;
  if (name == "not-authorized")
    return XMPP_CHATROOM_ENTERED_FAILURE_PASSWORD_REQUIRED;
  if (name == "registration-required")
    return XMPP_CHATROOM_ENTERED_FAILURE_NOT_A_MEMBER;
  if (name == "forbidden")
    return XMPP_CHATROOM_ENTERED_FAILURE_MEMBER_BANNED;
  if (name == "service-unavailable")
    return XMPP_CHATROOM_ENTERED_FAILURE_MAX_USERS;
  if (name == "item-not-found")
    return XMPP_CHATROOM_ENTERED_FAILURE_ROOM_LOCKED;
  return XMPP_CHATROOM_ENTERED_FAILURE_UNSPECIFIED;
}

}  // namespace

// Detaching drops the tie to the constructing thread, so the first checked call decides which
// thread the module belongs to.
XmppChatroomModule::XmppChatroomModule() { thread_checker_.Detach(); }

XmppChatroomModule::~XmppChatroomModule() { UnregisterEngine(); }

XmppEngine::Result XmppChatroomModule::RegisterEngine(XmppEngine* engine) {
  RTC_DCHECK_RUN_ON(&thread_checker_);
  // One engine at a time: a second registration is refused until UnregisterEngine has cleared the
  // pointer.
  if (engine_ || !engine)
    return XmppEngine::XMPP_RETURN_BADSTATE;
  engine_ = engine;
  return engine_->AddStanzaHandler(this, XmppEngine::HL_SENDER);
}

// May be called repeatedly; once engine_ is null there is no handler left to remove. The
// destructor relies on this after an explicit call.
void XmppChatroomModule::UnregisterEngine() {
  RTC_DCHECK_RUN_ON(&thread_checker_);
  if (engine_)
    engine_->RemoveStanzaHandler(this);
  engine_ = nullptr;
}

XmppEngine::Result XmppChatroomModule::set_chatroom_jid(const Jid& jid) {
  // HandleStanza filters by this address, so changing it during a stay would cut the module off
  // from the room it is in.
  if (state_ != XMPP_CHATROOM_STATE_NOT_IN_ROOM || !jid.IsValid())
    return XmppEngine::XMPP_RETURN_BADSTATE;
  chatroom_jid_ = jid.BareJid();
  return XmppEngine::XMPP_RETURN_OK;
}

XmppEngine::Result XmppChatroomModule::set_nickname(const std::string& nick) {
  if (state_ != XMPP_CHATROOM_STATE_NOT_IN_ROOM)
    return XmppEngine::XMPP_RETURN_BADSTATE;
  nickname_ = nick;
  return XmppEngine::XMPP_RETURN_OK;
}

Jid XmppChatroomModule::member_jid() const {
  return Jid(chatroom_jid_.node(), chatroom_jid_.domain(), nickname_);
}

XmppEngine::Result XmppChatroomModule::RequestEnterChatroom(
    const std::string& password, const std::string& client_version,
    const std::string& locale) {
  RTC_DCHECK_RUN_ON(&thread_checker_);
  if (!engine_)
    return XmppEngine::XMPP_RETURN_BADSTATE;
  if (state_ != XMPP_CHATROOM_STATE_NOT_IN_ROOM)
    return XmppEngine::XMPP_RETURN_BADSTATE;
  // An empty nickname leaves a bare address, and a nickname Jid rejects, such as one with a
  // control character, leaves an invalid one. Both fail IsFull, so no stanza is sent.
  Jid to = member_jid();
  if (!to.IsFull())
    return XmppEngine::XMPP_RETURN_BADARGUMENT;
  XmlElement presence(QN_PRESENCE);
  presence.SetAttr(QN_TO, to.Str());
  XmlElement* x = presence.AddElement(new XmlElement(QN_MUC_X));
  if (!password.empty())
    x->AddElement(new XmlElement(QN_MUC_PASSWORD))->SetBodyText(password);
  // What was said before the entry is no business of this client.
  x->AddElement(new XmlElement(QN_MUC_HISTORY))
      ->SetAttr(QName("", "maxstanzas"), "0");
  XmppEngine::Result result = engine_->SendStanza(&presence);
  // The state moves only when the stanza was accepted for sending, so after a failure the caller
  // can simply request again.
  if (result == XmppEngine::XMPP_RETURN_OK)
    state_ = XMPP_CHATROOM_STATE_REQUESTED_ENTER;
  return result;
}

XmppEngine::Result XmppChatroomModule::RequestExitChatroom() {
  RTC_DCHECK_RUN_ON(&thread_checker_);
  if (!engine_)
    return XmppEngine::XMPP_RETURN_BADSTATE;
  // Leaving is also allowed while the entry is still unanswered. The state returns to NOT_IN_ROOM,
  // and the members are dropped, only when the room's own unavailable presence reaches
  // HandlePresence.
  if (state_ != XMPP_CHATROOM_STATE_IN_ROOM &&
      state_ != XMPP_CHATROOM_STATE_REQUESTED_ENTER)
    return XmppEngine::XMPP_RETURN_BADSTATE;
  XmlElement presence(QN_PRESENCE);
  presence.SetAttr(QN_TO, member_jid().Str());
  presence.SetAttr(QN_TYPE, STR_UNAVAILABLE);
  XmppEngine::Result result = engine_->SendStanza(&presence);
  state_ = XMPP_CHATROOM_STATE_REQUESTED_EXIT;
  return result;
}

XmppEngine::Result XmppChatroomModule::SendGroupchatMessage(
    const std::string& body) {
  RTC_DCHECK_RUN_ON(&thread_checker_);
  if (!engine_ || state_ != XMPP_CHATROOM_STATE_IN_ROOM)
    return XmppEngine::XMPP_RETURN_BADSTATE;
  XmlElement message(QN_MESSAGE);
  message.SetAttr(QN_TO, chatroom_jid_.Str());
  message.SetAttr(QN_TYPE, STR_GROUPCHAT);
  message.AddElement(new XmlElement(QN_BODY))->SetBodyText(body);
  return engine_->SendStanza(&message);
}

// Lists the members in nick order, as the map sorts them, without the local user. The pointers
// stay owned by the module and die when a member exits or the room is left.
std::vector<const XmppChatroomMember*> XmppChatroomModule::Members() const {
  std::vector<const XmppChatroomMember*> out;
  for (const auto& m : members_)
    out.push_back(m.second.get());
  return out;
}

bool XmppChatroomModule::HandleStanza(const XmlElement* stanza) {
  RTC_DCHECK_RUN_ON(&thread_checker_);
  if (!chatroom_jid_.IsValid())
    return false;
  if (stanza->Name() != QN_PRESENCE && stanza->Name() != QN_MESSAGE)
    return false;
  // Only node and domain are compared, and Jid has already folded their case, so "Room@Conf/Ann"
  // belongs to the room "room@conf". True is returned even for stanzas the two handlers then
  // ignore.
  Jid from(stanza->Attr(QN_FROM));
  if (!from.IsValid() || !from.BareEquals(chatroom_jid_))
    return false;
  if (stanza->Name() == QN_PRESENCE)
    HandlePresence(stanza, from);
  else
    HandleMessage(stanza, from);
  return true;
}

// Sorts a presence by type: an error can only answer a pending entry, "unavailable" means someone
// left, and an empty type means someone is present. Each of the last two treats the local user
// apart from the other occupants.
void XmppChatroomModule::HandlePresence(const XmlElement* presence,
                                        const Jid& from) {
  const std::string& type = presence->Attr(QN_TYPE);
  const std::string& nick = from.resource();
  if (type == STR_ERROR) {
    if (state_ == XMPP_CHATROOM_STATE_REQUESTED_ENTER) {
      state_ = XMPP_CHATROOM_STATE_NOT_IN_ROOM;
      if (handler_)
        handler_->ChatroomEnteredStatus(this, presence, EnterFailure(presence));
    }
    return;
  }
  // Without a nick the presence comes from the room itself and describes no occupant.
  if (state_ == XMPP_CHATROOM_STATE_NOT_IN_ROOM || nick.empty())
    return;
  std::set<std::string> codes = StatusCodes(presence);
  // Code 110 marks the user's own presence even when the room assigned another nick; the nick
  // comparison covers rooms that omit the code.
  bool self = codes.count("110") > 0 || nick == nickname_;

  if (type == STR_UNAVAILABLE) {
    if (self) {
      XmppChatroomExitedStatus status = XMPP_CHATROOM_EXITED_UNSPECIFIED;
      // A requested exit wins over the codes: if a kick (307) crosses with the user's own request,
      // the handler is still told REQUESTED.
      if (state_ == XMPP_CHATROOM_STATE_REQUESTED_EXIT)
        status = XMPP_CHATROOM_EXITED_REQUESTED;
      else if (codes.count("301"))
        status = XMPP_CHATROOM_EXITED_BANNED;
      else if (codes.count("307"))
        status = XMPP_CHATROOM_EXITED_KICKED;
      else if (codes.count("321"))
        status = XMPP_CHATROOM_EXITED_NOT_A_MEMBER;
      else if (codes.count("332"))
        status = XMPP_CHATROOM_EXITED_SYSTEM_SHUTDOWN;
      state_ = XMPP_CHATROOM_STATE_NOT_IN_ROOM;
      ClearMembers();
      if (handler_)
        handler_->ChatroomExitedStatus(this, status);
      return;
    }
    auto it = members_.find(nick);
    if (it == members_.end())
      return;
    // Taking the member out of the map first means Members() no longer lists it during the
    // callback, while this local pointer keeps it alive until the callback returns.
    std::unique_ptr<XmppChatroomMember> member = std::move(it->second);
    members_.erase(it);
    member->presence_.reset(new XmlElement(*presence));
    if (handler_)
      handler_->MemberExited(this, member.get());
    return;
  }
  if (!type.empty())
    return;  // subscription requests and the like are not room business

  if (self) {
    // The room has the last word: after asking for "ann" and being entered as "ann2", member_jid()
    // and later comparisons use "ann2".
    nickname_ = nick;
    // Occupants whose presences arrive before this one are already in the map, so MemberEntered
    // can fire ahead of ChatroomEnteredStatus. Later own presences only refresh the nickname.
    if (state_ == XMPP_CHATROOM_STATE_REQUESTED_ENTER) {
      state_ = XMPP_CHATROOM_STATE_IN_ROOM;
      if (handler_)
        handler_->ChatroomEnteredStatus(this, presence,
                                        XMPP_CHATROOM_ENTERED_SUCCESS);
    }
    return;
  }
  auto it = members_.find(nick);
  if (it != members_.end()) {
    it->second->presence_.reset(new XmlElement(*presence));
    if (handler_)
      handler_->MemberChanged(this, it->second.get());
    return;
  }
  std::unique_ptr<XmppChatroomMember> member(new XmppChatroomMember);
  member->member_jid_ = from;
  const XmlElement* x = presence->FirstNamed(QN_MUC_USER_X);
  const XmlElement* item = x ? x->FirstNamed(QN_MUC_USER_ITEM) : nullptr;
  if (item && item->HasAttr(QN_JID))
    member->full_jid_ = Jid(item->Attr(QN_JID));
  member->presence_.reset(new XmlElement(*presence));
  // Taken before the move below, which empties the local pointer.
  XmppChatroomMember* entered = member.get();
  members_[nick] = std::move(member);
  if (handler_)
    handler_->MemberEntered(this, entered);
}

void XmppChatroomModule::HandleMessage(const XmlElement* message,
                                       const Jid& from) {
  const std::string& type = message->Attr(QN_TYPE);
  if (type == STR_ERROR) {
    LOG(LS_WARNING) << "Room " << chatroom_jid_.Str() << " refused a message";
    return;
  }
  if (state_ == XMPP_CHATROOM_STATE_NOT_IN_ROOM)
    return;
  // Stored ahead of the delay check, so a subject set before the entry is kept although the
  // delayed message itself is dropped.
  if (message->FirstNamed(QN_SUBJECT))
    subject_ = message->TextNamed(QN_SUBJECT);
  if (message->FirstNamed(QN_DELAY)) {
    // A replay of what was said earlier (room history), not live chat.
    LOG(LS_VERBOSE) << "Room " << chatroom_jid_.Str()
                    << ": delayed message dropped";
    return;
  }
  // A message without a body, such as a bare subject change, is not passed on. The sender is not
  // compared with the own nickname, so messages the room reflects back are reported too.
  const XmlElement* body = message->FirstNamed(QN_BODY);
  if (body && handler_)
    handler_->MessageReceived(this, from.resource(), type, body->BodyText());
}

// No MemberExited is fired for the dropped members; ChatroomExitedStatus stands for all of them.
void XmppChatroomModule::ClearMembers() { members_.clear(); }

}  // namespace buzz
