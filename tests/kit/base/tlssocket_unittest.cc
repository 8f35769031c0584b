/*
 * Runs the TCP and TLS sockets against small blocking servers on loopback, each in its own thread,
 * while the client side is driven by signals on the test's thread. SocketTest wraps that thread,
 * and PumpUntil turns its GLib context until a flag set by a client's handler shows that the step
 * is done. A TLS client first sends "starttls" in clear, calls StartTLS on "proceed" and exchanges
 * data once the peer is verified. A server hands back what it saw through a promise, so a test
 * calls Wait only when the server has what it needs to finish.
 */
#include "kit/base/tlssocket.h"

#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/base/asynctcpsocket.h"
#include "kit/base/safetyflag.h"
#include "kit/base/testcerts.h"
#include "kit/base/thread.h"
#include "kit/base/threadmanager.h"

namespace rtc {
namespace {

using testing::TestCa;
using testing::TestKeyPair;

// A listening socket on 127.0.0.1 at a free port.
int ListenOnLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sin = {};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)));
  socklen_t len = sizeof(sin);
  // The port was left at 0 for the kernel to choose; this reads the choice back.
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  *port = ntohs(sin.sin_port);
  // From here the kernel completes connections by itself, so a client may connect before the
  // server thread reaches accept4.
  EXPECT_EQ(0, listen(fd, 1));
  return fd;
}

// Takes one byte at a time so that nothing after the newline is consumed: the bytes behind
// "starttls\n" are the client hello, which SSL_accept must still find in the socket. When the peer
// closes or the read fails, it returns what it has, possibly an empty string.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (recv(fd, &c, 1, 0) == 1) {
    line += c;
    if (c == '\n') break;
  }
  return line;
}

// A TLS server context for |cert|.
SSL_CTX* ServerContext(const TestKeyPair* cert) {
  // The caller frees the context. It takes its own references to the certificate and key, so
  // |cert| keeps its own.
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, cert->cert);
  SSL_CTX_use_PrivateKey(ctx, cert->key);
  return ctx;
}

// A blocking one-connection server on 127.0.0.1 in its own thread. Without a
// certificate it echoes lines until "bye"; with one it plays a STARTTLS
// server: "starttls" -> "proceed", TLS, "welcome", "ping" -> "pong", close.
class TestServer {
 public:
  struct Result {
    bool handshake_ok = false;
    std::string received;  // what the client sent (after TLS, if any)
  };

  // |speak_tls| false: after "proceed" the server answers the client hello
  // with plain text and hangs up. |tickets_with_welcome|: two session tickets
  // and "welcome" leave in one send, so they reach the client in one read.
  explicit TestServer(const TestKeyPair* cert, bool speak_tls = true,
                      bool tickets_with_welcome = false)
      : cert_(cert), speak_tls_(speak_tls), tickets_with_welcome_(tickets_with_welcome) {
    // Listening here and not in the thread makes port() valid as soon as the constructor returns.
    // The thread starts last, when the members it uses are ready.
    listen_fd_ = ListenOnLoopback(&port_);
    thread_ = std::thread([this] { result_.set_value(Serve()); });
  }
  ~TestServer() {
    // Not joinable when Wait has already joined it. The listening socket is closed after the join,
    // so that the thread cannot call accept4 on a descriptor that is gone.
    if (thread_.joinable()) {
      shutdown(listen_fd_, SHUT_RDWR);  // ends an accept that nobody answered
      thread_.join();
    }
    close(listen_fd_);
  }
  int port() const { return port_; }
  // Blocks until Serve returns, and works once per server because a promise gives out its future a
  // single time.
  Result Wait() {
    Result r = result_.get_future().get();
    thread_.join();
    return r;
  }

 private:
  Result Serve() {
    Result r;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return r;
    if (!cert_) {
      // An empty line means that the peer closed. "bye\n" ends the loop before it is recorded, so
      // a client that sends "hello\n" and "bye\n" leaves just "hello\n" in the result.
      for (std::string line; (line = ReadLine(fd)) != "" && line != "bye\n";) {
        r.received += line;
        send(fd, line.data(), line.size(), MSG_NOSIGNAL);
      }
      close(fd);
      return r;
    }
    if (ReadLine(fd) == "starttls\n") {
      send(fd, "proceed\n", 8, MSG_NOSIGNAL);
      if (!speak_tls_) {
        char hello[512];
        // Waits for the client hello, so that the plain text arrives as the answer to a handshake
        // already begun.
        recv(fd, hello, sizeof(hello), 0);
        send(fd, "500 what?\r\n", 11, MSG_NOSIGNAL);
        close(fd);
        return r;
      }
      SSL_CTX* ctx = ServerContext(cert_);
      // Turns off the tickets that OpenSSL sends by itself after the handshake; the two wanted
      // ones are requested below.
      if (tickets_with_welcome_) SSL_CTX_set_num_tickets(ctx, 0);
      SSL* ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        r.handshake_ok = true;
        if (tickets_with_welcome_) {
          // Output goes to memory for a while: the tickets are written ahead of the next
          // SSL_write, so the buffer ends up holding both of them and "welcome" for a single send.
          // Reading still uses the socket.
          SSL_set0_wbio(ssl, BIO_new(BIO_s_mem()));
          SSL_new_session_ticket(ssl);
          SSL_new_session_ticket(ssl);
          SSL_write(ssl, "welcome\n", 8);
          char* out = nullptr;
          // |out| points into the memory BIO, so it must be sent before the BIO is replaced, which
          // frees it.
          const long size = BIO_get_mem_data(SSL_get_wbio(ssl), &out);
          send(fd, out, static_cast<size_t>(size), MSG_NOSIGNAL);
          // Later writes go to the socket again; BIO_NOCLOSE leaves closing |fd| to the end of
          // Serve.
          SSL_set0_wbio(ssl, BIO_new_socket(fd, BIO_NOCLOSE));
        } else {
          SSL_write(ssl, "welcome\n", 8);
        }
        char buf[64];
        int n;
        while (r.received.find('\n') == std::string::npos &&
               (n = SSL_read(ssl, buf, sizeof(buf))) > 0)
          r.received.append(buf, n);
        SSL_write(ssl, "pong\n", 5);
        // Sends close_notify, by which a client can tell an intended end from a connection that
        // was cut.
        SSL_shutdown(ssl);
      } else {
        // A refusing client sends nothing more; anything readable would be
        // application data sent in spite of the refusal.
        char buf[64];
        // Does not wait, so a client that keeps its connection open cannot hold the server here.
        ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0) r.received.append(buf, n);
      }
      SSL_free(ssl);
      SSL_CTX_free(ctx);
    }
    close(fd);
    return r;
  }

  // Borrowed, so it must outlive the server; null selects the echo mode.
  const TestKeyPair* cert_;
  bool speak_tls_;
  bool tickets_with_welcome_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::promise<Result> result_;
  std::thread thread_;
};

// The client side of the STARTTLS exchange, driven by the socket's signals.
class StartTlsClient : public sigslot::has_slots<> {
 public:
  StartTlsClient(const TlsConfig& config, const std::string& host,
                 AsyncSocket* tcp = new AsyncTcpSocket())
      : socket_(new TlsSocket(tcp, config)), host_(host) {
    // Connected before a test can call Connect, so that no event is missed.
    socket_->SignalConnectEvent.connect(this, &StartTlsClient::OnConnect);
    socket_->SignalReadEvent.connect(this, &StartTlsClient::OnRead);
    socket_->SignalCloseEvent.connect(this, &StartTlsClient::OnClose);
    socket_->SignalTlsConnected.connect(this, &StartTlsClient::OnTlsConnected);
  }
  void OnConnect(AsyncSocket* s) { s->Send("starttls\n", 9); }
  void OnRead(AsyncSocket* s) {
    char buf[64];
    int n;
    // Reads until nothing is left. The state is looked at again for each piece, because StartTLS
    // inside this loop moves it on from TLS_NONE and later bytes then count as TLS data. |plain_|
    // collects pieces, so "proceed\n" may arrive split.
    while ((n = s->Recv(buf, sizeof(buf))) > 0) {
      if (socket_->tls_state() == TlsSocket::TLS_NONE) {
        plain_.append(buf, n);
        if (plain_ == "proceed\n") {
          start_tls_result_ = socket_->StartTLS(host_);
          // Nothing may go out in clear or unverified from here on.
          send_while_handshaking_ = socket_->Send("secret\n", 7);
        }
      } else {
        received_.append(buf, n);
        // Here the ping proves that "welcome" was read: the server sends "pong" only after a line
        // from the client.
        if (ping_after_welcome_ && received_ == "welcome\n") s->Send("ping\n", 5);
      }
    }
  }
  void OnTlsConnected(TlsSocket* s) {
    tls_connected_ = true;
    // The server writes "welcome" before it reads, so |received_| ends as "welcome\npong\n" in
    // this mode too.
    if (!ping_after_welcome_) s->Send("ping\n", 5);
  }
  void OnClose(AsyncSocket*, int error) {
    closed_ = true;
    close_error_ = error;
  }

  std::unique_ptr<TlsSocket> socket_;
  std::string host_;
  std::string plain_, received_;
  bool ping_after_welcome_ = false;  // as an XMPP client waits for the server's header
  // Neither 0 nor -1, so that a StartTLS that was never called is not taken for a success or a
  // refusal.
  int start_tls_result_ = -2;
  int send_while_handshaking_ = 0;
  bool tls_connected_ = false;
  bool closed_ = false;
  int close_error_ = -1;
};

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override { thread_ = ThreadManager::Instance()->WrapCurrentThread(); }
  // Runs after the test's local sockets are destroyed, so they still find the thread wrapped.
  void TearDown() override { ThreadManager::Instance()->UnwrapCurrentThread(); }
  // Serves socket events until |done| holds; the timer only stops a broken
  // run from hanging.
  template <class Pred>
  void PumpUntil(Pred done) {
    bool expired = false;
    // Ten seconds. The iteration below blocks until some source is ready, so without this timer a
    // client that gets no more events would never let the loop look at |expired|.
    GSource* guard = g_timeout_source_new(10000);
    g_source_set_callback(
        guard,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(guard, thread_->context());
    while (!done() && !expired) g_main_context_iteration(thread_->context(), TRUE);
    // Needed when |done| came first, since the timer holds a pointer to the local |expired|. On a
    // timer that already fired it does nothing.
    g_source_destroy(guard);
    g_source_unref(guard);
    ASSERT_TRUE(done());
  }
  Thread* thread_ = nullptr;
};

// Records the plain socket's events.
class PlainClient : public sigslot::has_slots<> {
 public:
  // The handlers form a chain: connecting sends "hello\n", its complete echo sends "bye\n", and
  // that makes the server close, which sets |closed|.
  PlainClient() {
    socket.SignalConnectEvent.connect(this, &PlainClient::OnConnect);
    socket.SignalReadEvent.connect(this, &PlainClient::OnRead);
    socket.SignalCloseEvent.connect(this, &PlainClient::OnClose);
  }
  void OnConnect(AsyncSocket* s) {
    connected = true;
    s->Send("hello\n", 6);
  }
  void OnRead(AsyncSocket* s) {
    char buf[64];
    int n;
    while ((n = s->Recv(buf, sizeof(buf))) > 0) received.append(buf, n);
    if (received == "hello\n") s->Send("bye\n", 4);
  }
  void OnClose(AsyncSocket*, int error) {
    closed = true;
    close_error = error;
  }
  AsyncTcpSocket socket;
  bool connected = false, closed = false;
  // Starts at -1 so that 0, a close without error, must come from the signal.
  int close_error = -1;
  std::string received;
};

TEST_F(SocketTest, TcpClientTalksAndSeesThePeerClose) {
  for (const char* host : {"127.0.0.1", "localhost"}) {  // localhost may try ::1 first
    SCOPED_TRACE(host);
    TestServer server(nullptr);
    PlainClient client;
    // Returning 0 means that the attempt has begun; its outcome comes later through a signal.
    ASSERT_EQ(0, client.socket.Connect(SocketAddress(host, server.port())));
    EXPECT_EQ(AsyncSocket::CS_CONNECTING, client.socket.GetState());
    PumpUntil([&] { return client.closed; });
    EXPECT_TRUE(client.connected);
    EXPECT_EQ("hello\n", client.received);
    EXPECT_EQ(0, client.close_error);
    EXPECT_EQ(AsyncSocket::CS_CLOSED, client.socket.GetState());
    EXPECT_EQ("hello\n", server.Wait().received);
  }
}

TEST_F(SocketTest, TcpClientReportsARefusedConnectionAndRefusesUseWhileClosed) {
  // The server's destructor closes its listener at the end of the block, so nothing answers on
  // |port| when the client tries it.
  int port;
  {
    TestServer gone(nullptr);  // a port that was free a moment ago
    port = gone.port();
  }
  PlainClient client;
  char buf[4];
  EXPECT_EQ(-1, client.socket.Send("x", 1));
  EXPECT_EQ(ENOTCONN, client.socket.GetError());
  EXPECT_EQ(-1, client.socket.Recv(buf, sizeof(buf)));
  // Even a port that refuses gives 0 here; the refusal arrives as a close event with ECONNREFUSED.
  ASSERT_EQ(0, client.socket.Connect(SocketAddress("127.0.0.1", port)));
  PumpUntil([&] { return client.closed; });
  EXPECT_FALSE(client.connected);
  EXPECT_EQ(ECONNREFUSED, client.close_error);
  // Port 0 cannot be connected to, so this fails at once and without a signal to wait for.
  EXPECT_EQ(-1, client.socket.Connect(SocketAddress("127.0.0.1", 0)));
  EXPECT_EQ(EINVAL, client.socket.GetError());
}

TEST_F(SocketTest, StartTlsAcceptsOnlyAVerifiedPeerThatCarriesTheHostName) {
  TestCa ca("velmar test CA");
  TestCa stranger("some other CA");
  TestKeyPair server_cert;
  // Both kinds of entry are needed: a host given as an IP is compared with the IP entries and a
  // name with the DNS entries, hence the two different mismatch codes in the table.
  ca.Issue("xmpp.test", {"DNS:xmpp.test", "IP:127.0.0.1"}, &server_cert);
  const std::string ca_file = ca.WritePemFile();
  const std::string stranger_file = stranger.WritePemFile();
  struct Case {
    const char* name;
    std::string ca_file;
    const char* host;
    bool accepted;
    long verify_result;
  } cases[] = {
      {"trusted CA, host name", ca_file, "xmpp.test", true, X509_V_OK},
      {"trusted CA, IP", ca_file, "127.0.0.1", true, X509_V_OK},
      {"CA not trusted", "", "xmpp.test", false, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"another CA trusted", stranger_file, "xmpp.test", false,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"wrong host name", ca_file, "other.test", false, X509_V_ERR_HOSTNAME_MISMATCH},
      {"wrong IP", ca_file, "127.0.0.2", false, X509_V_ERR_IP_ADDRESS_MISMATCH},
      {"partial wildcard host", ca_file, "xmpp.test.evil", false, X509_V_ERR_HOSTNAME_MISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server takes one connection, so each case gets its own server and client.
    TestServer server(&server_cert);
    TlsConfig config;
    config.extra_ca_file = c.ca_file;
    StartTlsClient client(config, c.host);
    ASSERT_EQ(0, client.socket_->Connect(SocketAddress("127.0.0.1", server.port())));
    PumpUntil([&] { return client.closed_; });
    EXPECT_EQ(0, client.start_tls_result_);
    EXPECT_EQ(-1, client.send_while_handshaking_);
    EXPECT_EQ(c.accepted, client.tls_connected_);
    EXPECT_EQ(c.verify_result, client.socket_->verify_result());
    TestServer::Result r = server.Wait();
    // The server cannot complete the handshake without the client's last message, so a refusal by
    // the client shows on this side as well.
    EXPECT_EQ(c.accepted, r.handshake_ok);
    if (c.accepted) {
      EXPECT_EQ("welcome\npong\n", client.received_);
      EXPECT_EQ("ping\n", r.received);  // "secret" never went out
      EXPECT_EQ(0, client.close_error_);
    } else {
      EXPECT_EQ("", client.received_);
      EXPECT_EQ("", r.received);
      // A failed verification is reported through the close event, with the reason kept in
      // verify_result().
      EXPECT_EQ(EPROTO, client.close_error_);
      EXPECT_EQ(TlsSocket::TLS_FAILED, client.socket_->tls_state());
      EXPECT_FALSE(client.socket_->error_text().empty());
      // The socket must not fall back to clear text after the failure.
      EXPECT_EQ(-1, client.socket_->Send("password", 8));
    }
  }
  remove(ca_file.c_str());
  remove(stranger_file.c_str());
}

// A TCP socket whose peer's bytes come one TLS record per read round (a
// round ends with EWOULDBLOCK), as when records arrive one by one while the
// reader takes them. Like a socket watched for input, it reports a read event
// for bytes still held when its loop gets to it, and none for bytes that a
// later round took meanwhile.
class RecordByRecordSocket : public AsyncSocket, public sigslot::has_slots<> {
 public:
  RecordByRecordSocket() {
    inner_.SignalConnectEvent.connect(this, &RecordByRecordSocket::OnConnect);
    inner_.SignalReadEvent.connect(this, &RecordByRecordSocket::OnRead);
    inner_.SignalWriteEvent.connect(this, &RecordByRecordSocket::OnWrite);
    inner_.SignalCloseEvent.connect(this, &RecordByRecordSocket::OnClose);
  }
  // Tasks posted by Recv hold a plain |this|; clearing the flag keeps those still queued from
  // running on a destroyed socket.
  ~RecordByRecordSocket() override { alive_->SetNotAlive(); }
  int Connect(const SocketAddress& addr) override { return inner_.Connect(addr); }
  int Send(const void* data, size_t len) override { return inner_.Send(data, len); }
  // Moves everything the inner socket has into |held_|, then alternates between giving one record
  // and reporting EWOULDBLOCK. With records of 100 and 30 bytes held and a large enough buffer,
  // four calls return 100, -1, 30 and -1.
  int Recv(void* data, size_t len) override {
    char buf[16384];
    int n;
    while ((n = inner_.Recv(buf, sizeof(buf))) > 0) held_.append(buf, n);
    // Only remembered here: the end of the stream is reported as 0 once |held_| has been used up.
    if (n == 0) inner_closed_ = true;
    if (round_given_ || held_.empty()) {
      round_given_ = false;
      if (!held_.empty()) {
        // Posted, because a direct signal would call the reader again from inside its own Recv.
        Thread::Current()->PostTask(alive_, [this] {
          if (!held_.empty()) SignalReadEvent(this);
        });
      }
      error_ = inner_closed_ ? 0 : EWOULDBLOCK;
      return inner_closed_ && held_.empty() ? 0 : -1;
    }
    size_t give = held_.size();
    // A TLS record starts with five bytes: a type from 20 to 23, a version whose first byte is 3,
    // and a big-endian length. Length bytes 1 and 4 mean 260 bytes of content, so 265 are given.
    // Other bytes, such as "proceed\n", are given whole, and a record that is still incomplete as
    // far as it has come.
    const unsigned char* h = reinterpret_cast<const unsigned char*>(held_.data());
    if (held_.size() >= 5 && h[0] >= 20 && h[0] <= 23 && h[1] == 3)
      give = std::min(held_.size(), 5 + (static_cast<size_t>(h[3]) << 8 | h[4]));
    give = std::min(give, len);
    memcpy(data, held_.data(), give);
    held_.erase(0, give);
    round_given_ = true;
    return static_cast<int>(give);
  }
  int Close() override { return inner_.Close(); }
  int GetError() const override { return error_ ? error_ : inner_.GetError(); }
  ConnState GetState() const override { return inner_.GetState(); }
  SocketAddress GetRemoteAddress() const override { return inner_.GetRemoteAddress(); }
  std::string Describe() const override { return inner_.Describe(); }

 private:
  // The signals are passed on with this socket as the sender, so that a handler calls Recv here
  // and not on |inner_|, which would bypass the splitting.
  void OnConnect(AsyncSocket*) { SignalConnectEvent(this); }
  void OnRead(AsyncSocket*) { SignalReadEvent(this); }
  void OnWrite(AsyncSocket*) { SignalWriteEvent(this); }
  void OnClose(AsyncSocket*, int error) { SignalCloseEvent(this, error); }

  AsyncTcpSocket inner_;
  std::shared_ptr<SafetyFlag> alive_ = SafetyFlag::Create();
  std::string held_;
  bool round_given_ = false;
  bool inner_closed_ = false;
  int error_ = 0;
};

// Session tickets (TLS 1.3 records that carry no data) and the first data
// arriving one record after the other while the client reads: the data is
// read, although no more bytes come until the client answers it.
TEST_F(SocketTest, DataArrivingBetweenReadsOfSessionTicketsIsRead) {
  TestCa ca("velmar test CA");
  TestKeyPair server_cert;
  ca.Issue("xmpp.test", {"DNS:xmpp.test"}, &server_cert);
  const std::string ca_file = ca.WritePemFile();
  TestServer server(&server_cert, true, true);
  TlsConfig config;
  config.extra_ca_file = ca_file;
  // The server sends the tickets and "welcome" together; this socket hands them over as separate
  // records.
  StartTlsClient client(config, "xmpp.test", new RecordByRecordSocket);
  // Makes a missed "welcome" visible: the server waits for the ping and sends nothing more, so the
  // pump would run into its time limit.
  client.ping_after_welcome_ = true;
  ASSERT_EQ(0, client.socket_->Connect(SocketAddress("127.0.0.1", server.port())));
  PumpUntil([&] { return client.closed_; });
  EXPECT_EQ("welcome\npong\n", client.received_);
  client.socket_->Close();  // a server still waiting for "ping" gives up
  TestServer::Result r = server.Wait();
  EXPECT_TRUE(r.handshake_ok);
  EXPECT_EQ("ping\n", r.received);
  remove(ca_file.c_str());
}

TEST_F(SocketTest, APeerThatDoesNotSpeakTlsIsReportedAsAFailedHandshake) {
  TestCa ca("velmar test CA");
  TestKeyPair server_cert;
  ca.Issue("xmpp.test", {"DNS:xmpp.test"}, &server_cert);
  TestServer server(&server_cert, false);
  // No CA file is needed, since the exchange fails before a certificate is sent.
  StartTlsClient client(TlsConfig(), "xmpp.test");
  ASSERT_EQ(0, client.socket_->Connect(SocketAddress("127.0.0.1", server.port())));
  PumpUntil([&] { return client.closed_; });
  EXPECT_FALSE(client.tls_connected_);
  EXPECT_EQ(EPROTO, client.close_error_);
  EXPECT_EQ("", client.received_);
  EXPECT_EQ(TlsSocket::TLS_FAILED, client.socket_->tls_state());
  server.Wait();
}

// 251 is prime, so the pattern does not line up with power-of-two blocks: the byte at offset 65536
// is 25, not 0. A block that is lost, repeated or moved therefore shows as a mismatch.
uint8_t PatternByte(uint64_t offset) { return static_cast<uint8_t>(offset % 251); }

// Reads nothing until released, then everything to the end of the stream,
// checking the byte pattern; with a certificate it first plays the STARTTLS
// server.
class SinkServer {
 public:
  struct Result {
    uint64_t bytes = 0;
    bool pattern_ok = true;
  };
  explicit SinkServer(const TestKeyPair* cert) : cert_(cert) {
    listen_fd_ = ListenOnLoopback(&port_);
    thread_ = std::thread([this] { result_.set_value(Serve()); });
  }
  ~SinkServer() {
    shutdown(listen_fd_, SHUT_RDWR);  // ends an accept that nobody answered
    // A server that waits in Serve for its release would never end, and the join below would hang.
    // |released_| prevents a second set_value, which would throw; only the test's thread uses it.
    if (!released_) Release();
    if (thread_.joinable()) thread_.join();
    close(listen_fd_);
  }
  int port() const { return port_; }
  void Release() {
    released_ = true;
    release_.set_value();
  }
  // Leaves the join to the destructor. The client must have closed its socket, because Serve reads
  // to the end of the stream.
  Result Wait() { return result_.get_future().get(); }

 private:
  Result Serve() {
    Result r;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return r;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    if (cert_ && ReadLine(fd) == "starttls\n") {
      send(fd, "proceed\n", 8, MSG_NOSIGNAL);
      ctx = ServerContext(cert_);
      ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      // A failed handshake is reported through |pattern_ok|, as Result has no field of its own for
      // it.
      if (SSL_accept(ssl) != 1) r.pattern_ok = false;
    }
    // The handshake comes before this wait, so that a TLS client can already write while nobody
    // reads; that is what fills the buffers.
    release_.get_future().wait();
    char buf[65536];
    for (;;) {
      int n = ssl ? SSL_read(ssl, buf, sizeof(buf)) : static_cast<int>(recv(fd, buf, sizeof(buf), 0));
      if (n <= 0) break;
      for (int i = 0; i < n; ++i) {
        // |r.bytes| is the stream offset of buf[0], so the check does not depend on how the data
        // was split into reads.
        if (static_cast<uint8_t>(buf[i]) != PatternByte(r.bytes + i)) r.pattern_ok = false;
      }
      r.bytes += n;
    }
    // Both free calls accept the null pointers of the plain TCP case.
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);
    return r;
  }

  const TestKeyPair* cert_;
  int listen_fd_ = -1;
  int port_ = 0;
  bool released_ = false;
  std::promise<void> release_;
  std::promise<Result> result_;
  std::thread thread_;
};

// Writes the pattern as fast as the socket takes it: until the first refusal,
// then one more MiB that has to wait for write events.
class PatternWriter : public sigslot::has_slots<> {
 public:
  // |tls| is null for plain TCP and otherwise the same object as |socket|. Both are borrowed and
  // must outlive the calls made here.
  PatternWriter(AsyncSocket* socket, TlsSocket* tls) : socket_(socket), tls_(tls) {
    socket_->SignalConnectEvent.connect(this, &PatternWriter::OnConnect);
    socket_->SignalReadEvent.connect(this, &PatternWriter::OnRead);
    socket_->SignalWriteEvent.connect(this, &PatternWriter::OnWrite);
    if (tls_) tls_->SignalTlsConnected.connect(this, &PatternWriter::OnTlsConnected);
  }
  void OnConnect(AsyncSocket* s) {
    // Over TLS the pattern waits for OnTlsConnected, since clear bytes would disturb the exchange.
    if (tls_) {
      s->Send("starttls\n", 9);
    } else {
      Fill();
    }
  }
  void OnRead(AsyncSocket* s) {
    char buf[16];
    if (s->Recv(buf, sizeof(buf)) == 8) tls_->StartTLS("xmpp.test");  // "proceed\n"
  }
  void OnTlsConnected(TlsSocket*) { Fill(); }
  void OnWrite(AsyncSocket*) {
    ++write_events_;
    Fill();
  }
  void Fill() {
    std::vector<char> chunk(65536);
    while (sent_ < limit_) {
      size_t len = std::min<uint64_t>(chunk.size(), limit_ - sent_);
      // Filled anew from |sent_| on each pass, because Send may take less than |len| and the next
      // chunk must go on from the first byte not taken.
      for (size_t i = 0; i < len; ++i) chunk[i] = static_cast<char>(PatternByte(sent_ + i));
      int n = socket_->Send(chunk.data(), len);
      if (n < 0) {
        ASSERT_EQ(EWOULDBLOCK, socket_->GetError());
        // Only the first refusal moves the limit: if it comes after 3 MiB, the new limit is 4 MiB.
        // Moving it at each refusal would push the end away for ever.
        if (!blocked_) limit_ = sent_ + (1 << 20);
        blocked_ = true;
        return;
      }
      sent_ += n;
    }
  }
  // For TLS it is not enough that Send took the bytes: buffered_output() must be 0 as well before
  // the test closes the socket.
  bool Done() const {
    return blocked_ && sent_ == limit_ && (!tls_ || tls_->buffered_output() == 0);
  }

  AsyncSocket* socket_;
  TlsSocket* tls_;
  uint64_t sent_ = 0;
  uint64_t limit_ = 256ull << 20;  // far beyond what the buffers hold
  bool blocked_ = false;
  int write_events_ = 0;
};

TEST_F(SocketTest, ASlowPeerGetsEveryByteOnceItReadsAgain) {
  TestCa ca("velmar test CA");
  TestKeyPair server_cert;
  ca.Issue("xmpp.test", {"DNS:xmpp.test"}, &server_cert);
  const std::string ca_file = ca.WritePemFile();
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "TCP");
    SinkServer server(tls ? &server_cert : nullptr);
    TlsConfig config;
    config.extra_ca_file = ca_file;
    // Owns the socket in both cases; |tls_socket| is a second pointer to the same object, for the
    // calls that only TLS has.
    std::unique_ptr<AsyncSocket> socket;
    TlsSocket* tls_socket = nullptr;
    if (tls) {
      tls_socket = new TlsSocket(new AsyncTcpSocket(), config);
      socket.reset(tls_socket);
    } else {
      socket.reset(new AsyncTcpSocket());
    }
    PatternWriter writer(socket.get(), tls_socket);
    ASSERT_EQ(0, socket->Connect(SocketAddress("127.0.0.1", server.port())));
    // The server is not reading yet, so the writer must sooner or later be refused.
    PumpUntil([&] { return writer.blocked_; });
    server.Release();
    PumpUntil([&] { return writer.Done(); });
    EXPECT_GT(writer.write_events_, 0);
    // Ends the stream, without which the server would go on reading and Wait would not return.
    socket->Close();
    SinkServer::Result r = server.Wait();
    EXPECT_EQ(writer.sent_, r.bytes);
    EXPECT_TRUE(r.pattern_ok);
  }
  remove(ca_file.c_str());
}

TEST_F(SocketTest, StartTlsRefusesToStartWithoutAConnectionOrAHostName) {
  TlsSocket socket(new AsyncTcpSocket(), TlsConfig());
  EXPECT_EQ(-1, socket.StartTLS("xmpp.test"));
  EXPECT_EQ(ENOTCONN, socket.GetError());
  TestServer server(nullptr);
  PlainClient probe;  // only to be told when the TCP connection is up
  // Borrows the probe's handler, which also sends "hello\n" through this socket; the probe's own
  // socket stays unused.
  socket.SignalConnectEvent.connect(&probe, &PlainClient::OnConnect);
  ASSERT_EQ(0, socket.Connect(SocketAddress("127.0.0.1", server.port())));
  PumpUntil([&] { return probe.connected; });
  // The connection is up now, so the error must come from the host argument: EINVAL instead of
  // ENOTCONN.
  EXPECT_EQ(-1, socket.StartTLS(""));
  EXPECT_EQ(EINVAL, socket.GetError());
  EXPECT_EQ(TlsSocket::TLS_NONE, socket.tls_state());
  // The refused calls leave the socket usable in clear, and this line lets the echo server finish
  // so that Wait returns.
  socket.Send("bye\n", 4);
  server.Wait();
}

}  // namespace
}  // namespace rtc
