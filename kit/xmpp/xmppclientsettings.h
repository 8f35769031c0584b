#ifndef KIT_XMPP_XMPPCLIENTSETTINGS_H_
#define KIT_XMPP_XMPPCLIENTSETTINGS_H_

#include <string>

namespace buzz {

// What the XMPP client needs to log in. TLS is always required and SASL
// PLAIN is used only inside it: the password (an MD5 text that works as the
// password itself) never crosses the wire in clear.
class XmppClientSettings {
 public:
  void set_user(const std::string& user) { user_ = user; }
  void set_host(const std::string& host) { host_ = host; }  // XMPP domain
  void set_pass(const std::string& pass) { pass_ = pass; }
  void set_resource(const std::string& resource) { resource_ = resource; }
  // The server to connect to (host name or address) and its port.
  void set_server(const std::string& server, int port) {
    server_ = server;
    port_ = port;
  }
  // The name the server's certificate must carry; the XMPP domain when empty.
  void set_tls_server_name(const std::string& name) { tls_server_name_ = name; }
  // How long the login may take, from the start of the connection to the
  // open stream, in milliseconds of rtc::TimeMillis(); then it fails with
  // ERROR_NETWORK_TIMEOUT. 0: no limit.
  void set_login_timeout_ms(int ms) { login_timeout_ms_ = ms; }

  const std::string& user() const { return user_; }
  const std::string& host() const { return host_; }
  const std::string& pass() const { return pass_; }
  const std::string& resource() const { return resource_; }
  const std::string& server() const { return server_; }
  int port() const { return port_; }
  const std::string& tls_server_name() const { return tls_server_name_; }
  int login_timeout_ms() const { return login_timeout_ms_; }

 private:
  std::string user_;
  std::string host_;
  std::string pass_;
  std::string resource_;
  std::string server_;
  int port_ = 5222;
  std::string tls_server_name_;
  int login_timeout_ms_ = 30000;
};

}  // namespace buzz

#endif  // KIT_XMPP_XMPPCLIENTSETTINGS_H_
