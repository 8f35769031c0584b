#ifndef KIT_XMPP_CHATROOMMODULE_H_
#define KIT_XMPP_CHATROOMMODULE_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/base/threadchecker.h"
#include "kit/xmpp/jid.h"
#include "kit/xmpp/xmlelement.h"
#include "kit/xmpp/xmppengine.h"

namespace buzz {

class XmppChatroomModule;

enum XmppChatroomState {
  XMPP_CHATROOM_STATE_NOT_IN_ROOM = 0,
  XMPP_CHATROOM_STATE_REQUESTED_ENTER,
  XMPP_CHATROOM_STATE_IN_ROOM,
  XMPP_CHATROOM_STATE_REQUESTED_EXIT,
};

enum XmppChatroomEnteredStatus {
  XMPP_CHATROOM_ENTERED_SUCCESS = 0,
  XMPP_CHATROOM_ENTERED_FAILURE_NICKNAME_CONFLICT,
  XMPP_CHATROOM_ENTERED_FAILURE_PASSWORD_REQUIRED,
  XMPP_CHATROOM_ENTERED_FAILURE_NOT_A_MEMBER,
  XMPP_CHATROOM_ENTERED_FAILURE_MEMBER_BANNED,
  XMPP_CHATROOM_ENTERED_FAILURE_MAX_USERS,
  XMPP_CHATROOM_ENTERED_FAILURE_ROOM_LOCKED,
  XMPP_CHATROOM_ENTERED_FAILURE_UNSPECIFIED,
};

enum XmppChatroomExitedStatus {
  XMPP_CHATROOM_EXITED_REQUESTED = 0,
  XMPP_CHATROOM_EXITED_BANNED,
  XMPP_CHATROOM_EXITED_KICKED,
  XMPP_CHATROOM_EXITED_NOT_A_MEMBER,
  XMPP_CHATROOM_EXITED_SYSTEM_SHUTDOWN,
  XMPP_CHATROOM_EXITED_UNSPECIFIED,
};

// One occupant of the room other than the local user. Owned by the module; an
// exited member is deleted as soon as MemberExited returns.
class XmppChatroomMember {
 public:
  // room@service/nick
  const Jid& member_jid() const { return member_jid_; }
  // The occupant's real JID when the room discloses it, else invalid.
  const Jid& full_jid() const { return full_jid_; }
  const std::string& name() const { return member_jid_.resource(); }
  // The occupant's last presence stanza.
  const XmlElement* presence() const { return presence_.get(); }

 private:
  friend class XmppChatroomModule;
  Jid member_jid_;
  Jid full_jid_;
  std::unique_ptr<XmlElement> presence_;
};

// Told what happens in the room, on the signalling thread, while the module
// runs a handler call; the pointers are valid only during the call.
class XmppChatroomHandler {
 public:
  virtual ~XmppChatroomHandler() {}
  // The room accepted (SUCCESS, with the own presence) or refused the entry.
  virtual void ChatroomEnteredStatus(XmppChatroomModule* room,
                                     const XmlElement* presence,
                                     XmppChatroomEnteredStatus status) = 0;
  virtual void ChatroomExitedStatus(XmppChatroomModule* room,
                                    XmppChatroomExitedStatus status) = 0;
  virtual void MemberEntered(XmppChatroomModule* room,
                             const XmppChatroomMember* entered_member) = 0;
  virtual void MemberExited(XmppChatroomModule* room,
                            const XmppChatroomMember* exited_member) = 0;
  virtual void MemberChanged(XmppChatroomModule* room,
                             const XmppChatroomMember* changed_member) = 0;
  // A message from the room with a body: the sender's nick (the resource of
  // its from address, empty for the room itself), its type, its body text.
  virtual void MessageReceived(XmppChatroomModule* room,
                               const std::string& sender,
                               const std::string& type,
                               const std::string& body) = 0;
};

// One multi-user chat room (XEP-0045): entering and leaving, the occupants,
// and the room's messages. Registered with the XMPP engine, it takes every
// presence and message from its room. Lives on the signalling thread; the
// owner unregisters it (UnregisterEngine or deletion) before the engine goes.
// It may be created on another thread; the first thread that uses it owns it.
class XmppChatroomModule : public XmppStanzaHandler {
 public:
  XmppChatroomModule();
  ~XmppChatroomModule() override;

  XmppEngine::Result RegisterEngine(XmppEngine* engine);
  void UnregisterEngine();
  XmppEngine* engine() { return engine_; }

  void set_chatroom_handler(XmppChatroomHandler* handler) {
    handler_ = handler;
  }
  XmppChatroomHandler* chatroom_handler() { return handler_; }
  // room@service, no resource.
  XmppEngine::Result set_chatroom_jid(const Jid& chatroom_jid);
  const Jid& chatroom_jid() const { return chatroom_jid_; }
  XmppEngine::Result set_nickname(const std::string& nickname);
  // The nick the room gave the local user once entered, else the asked one.
  const std::string& nickname() const { return nickname_; }
  Jid member_jid() const;

  // |client_version| and |locale| are accepted for callers that pass them;
  // the room protocol carries neither.
  XmppEngine::Result RequestEnterChatroom(const std::string& password,
                                          const std::string& client_version,
                                          const std::string& locale);
  XmppEngine::Result RequestExitChatroom();
  // Sends a groupchat message with |body| to the room.
  XmppEngine::Result SendGroupchatMessage(const std::string& body);

  XmppChatroomState state() const { return state_; }
  const std::string& subject() const { return subject_; }
  size_t GetMemberCount() const { return members_.size(); }
  std::vector<const XmppChatroomMember*> Members() const;

  bool HandleStanza(const XmlElement* stanza) override;

 private:
  void HandlePresence(const XmlElement* presence, const Jid& from);
  void HandleMessage(const XmlElement* message, const Jid& from);
  void ClearMembers();

  rtc::ThreadChecker thread_checker_;
  XmppEngine* engine_ = nullptr;
  XmppChatroomHandler* handler_ = nullptr;
  Jid chatroom_jid_;
  std::string nickname_;
  XmppChatroomState state_ = XMPP_CHATROOM_STATE_NOT_IN_ROOM;
  std::string subject_;
  std::map<std::string, std::unique_ptr<XmppChatroomMember>> members_;
};

}  // namespace buzz

#endif  // KIT_XMPP_CHATROOMMODULE_H_
