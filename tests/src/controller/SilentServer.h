#ifndef TESTS_SRC_CONTROLLER_SILENTSERVER_H
#define TESTS_SRC_CONTROLLER_SILENTSERVER_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

typedef struct ssl_st SSL;

// An XMPP server that takes one connection and then falls silent: either at once after
// accepting it, or once STARTTLS has brought TLS up (it offers STARTTLS, says proceed and
// completes the handshake with the given certificate). It keeps everything the client sends
// (decrypted after TLS) and notes when the client hangs up. It runs on a thread of its own.
class SilentServer
{
public:
    enum Mode { SilentAfterAccept, SilentAfterTls };

    // Listens on |host| (an IPv4 address) at a free port.
    SilentServer(const std::string &host, Mode mode, const std::string &certFile,
                 const std::string &keyFile);
    ~SilentServer();

    int port() const { return m_port; }
    bool accepted() const { return m_accepted; }
    bool tlsUp() const { return m_tlsUp; }
    bool clientClosed() const { return m_clientClosed; }
    // What the client sent in clear, and what it sent inside TLS.
    std::string clear() const;
    std::string secret() const;

private:
    void run();
    void serve(int fd);
    // Appends what the client sends to |into| until |token| is there, the client hangs up
    // or the server stops; with |ssl| it reads through TLS. Returns whether |token| came.
    bool readUntil(int fd, SSL *ssl, std::string *into, const std::string &token);

    Mode m_mode;
    std::string m_certFile;
    std::string m_keyFile;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_accepted{false};
    std::atomic<bool> m_tlsUp{false};
    std::atomic<bool> m_clientClosed{false};
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::string m_clear;  // guarded by m_mutex
    std::string m_secret; // guarded by m_mutex
    std::thread m_thread;
};

#endif
