#ifndef TESTS_KIT_XMPP_XMPPTESTCLIENT_H_
#define TESTS_KIT_XMPP_XMPPTESTCLIENT_H_

#include <memory>
#include <string>
#include <vector>

#include "kit/xmpp/asyncsocket.h"
#include "kit/xmpp/taskrunner.h"
#include "kit/xmpp/xmppclient.h"
#include "tests/kit/xmpp/scriptedserver.h"

namespace buzz {

// A socket whose far end is a ScriptedServer; TLS is a flag. Server output
// reaches the client only in Flush(), never from inside a client call.
class FakeSocket : public AsyncSocket {
 public:
  FakeSocket(ScriptedServer* server, bool* gone)
      : server_(server), gone_(gone) {}
  ~FakeSocket() override { *gone_ = true; }

  State state() override { return state_; }
  int GetError() override { return error_; }
  bool Connect(const std::string& host, int port) override;
  bool Read(char* data, size_t len, size_t* len_read) override;
  bool Write(const char* data, size_t len) override;
  bool Close() override;
  bool StartTls(const std::string& host_name) override;
  std::string Describe() override { return "scripted server's socket"; }

  // Delivers pending events and server output until nothing is left.
  void Flush();
  // The server drops the connection.
  void ServerClose();

  bool tls_fails = false;
  bool connect_fails = false;
  std::string tls_host_name;
  int closes = 0;

 private:
  ScriptedServer* server_;
  bool* gone_;
  State state_ = STATE_CLOSED;
  int error_ = 0;
  bool connect_pending_ = false;
  bool tls_pending_ = false;
  std::string inbound_;
};

// A task runner with an XmppClient logged in to a ScriptedServer: the
// stanza-level client for task tests. Inject() plays a server stanza;
// server().stanzas() holds what the client sent after login.
class XmppTestClient : public rtc::TaskRunner, public sigslot::has_slots<> {
 public:
  // Logs in as alice@velmar.test/prc unless |login| is false.
  explicit XmppTestClient(bool login = true,
                          const ScriptedServer::Options& options =
                              ScriptedServer::Options());
  ~XmppTestClient() override;

  void WakeTasks() override;
  // Runs tasks and the socket until both are idle.
  void Run();
  void Inject(const std::string& xml);

  // The client and its socket; the runner deletes both once the session has
  // ended (alive() turns false).
  bool alive() const { return !socket_gone_; }
  XmppClient* client() { return client_; }
  FakeSocket* socket() { return socket_; }
  ScriptedServer& server() { return server_; }
  const XmlElement* last_sent() const { return server_.last(); }
  std::vector<XmppEngine::State> states;
  int forced_offline = 0;

 private:
  void OnState(XmppEngine::State state) { states.push_back(state); }
  void OnForced() { ++forced_offline; }

  ScriptedServer server_;
  XmppClient* client_;
  FakeSocket* socket_;
  bool in_run_ = false;
  bool wake_pending_ = false;
  bool socket_gone_ = false;
};

}  // namespace buzz

#endif  // TESTS_KIT_XMPP_XMPPTESTCLIENT_H_
