/*
 * A server for one client that falls silent at a chosen point: straight after accepting, or once
 * TLS is up. Its own thread accepts, plays the opening of an XMPP stream up to STARTTLS if the
 * mode asks for it, and from then on only reads. What arrives before and after the handshake is
 * kept apart in m_clear and m_secret, which the test reads under m_mutex.
 */
#include "SilentServer.h"
#include "LoopbackListener.h"

#include <fcntl.h>
#include <openssl/ssl.h>

namespace {

// How often a waiting server looks at its stop flag.
const int PollMs = 10;

const char ServerHeader[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' from='velmar.test' id='silent' "
    "version='1.0'><stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'>"
    "<required/></starttls></stream:features>";
const char Proceed[] = "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";

} // namespace

SilentServer::SilentServer(const std::string &host, Mode mode, const std::string &certFile,
                           const std::string &keyFile)
    : m_mode(mode), m_certFile(certFile), m_keyFile(keyFile)
{
    // The port has to be known and the listener open before the thread starts, since run uses
    // m_listener at once.
    m_listener = LoopbackListener::listenAtFreePort(host, &m_port);
    m_thread = std::thread([this] { run(); });
}

SilentServer::~SilentServer()
{
    // The thread leaves its polling loops on the flag. The listener is closed only after the join,
    // because the thread may still be polling it.
    m_stop = true;
    m_thread.join();
    close(m_listener);
}

std::string SilentServer::clear() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clear;
}

std::string SilentServer::secret() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_secret;
}

void SilentServer::run()
{
    const int fd = LoopbackListener::acceptUnless(m_listener, m_stop, PollMs);
    if (fd < 0)
        return;
    m_accepted = true;
    serve(fd);
    close(fd);
}

void SilentServer::serve(int fd)
{
    // An empty token never matches, so this reads on until the client closes or the server is
    // stopped.
    if (m_mode == SilentAfterAccept) {
        readUntil(fd, nullptr, &m_clear, std::string());
        return;
    }
    if (!readUntil(fd, nullptr, &m_clear, "<stream:stream"))
        return;
    // The size less one leaves out the final NUL, and MSG_NOSIGNAL keeps a client that has gone
    // from killing the process with SIGPIPE.
    send(fd, ServerHeader, sizeof ServerHeader - 1, MSG_NOSIGNAL);
    if (!readUntil(fd, nullptr, &m_clear, "<starttls"))
        return;
    send(fd, Proceed, sizeof Proceed - 1, MSG_NOSIGNAL);

    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx, m_certFile.c_str());
    SSL_CTX_use_PrivateKey_file(ctx, m_keyFile.c_str(), SSL_FILETYPE_PEM);
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        m_tlsUp = true;
        // From here reads must not block: a silent client would hold the thread.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        readUntil(fd, ssl, &m_secret, std::string());
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
}

bool SilentServer::readUntil(int fd, SSL *ssl, std::string *into, const std::string &token)
{
    char buf[4096];
    while (!m_stop) {
        {
            // Looks at all text so far before reading, so a token that came along with an earlier
            // one is found without waiting.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!token.empty() && into->find(token) != std::string::npos)
                return true;
        }
        // OpenSSL may hold decrypted bytes that poll cannot see: of a 10000-byte record, 4096 are
        // read and 5904 wait inside.
        if (!ssl || SSL_pending(ssl) == 0) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, PollMs) <= 0)
                continue;
        }
        const int n = ssl ? SSL_read(ssl, buf, sizeof buf)
                          : static_cast<int>(recv(fd, buf, sizeof buf, 0));
        // An incomplete record is not the end of the connection.
        if (n <= 0 && ssl && SSL_get_error(ssl, n) == SSL_ERROR_WANT_READ)
            continue;
        if (n <= 0) {
            m_clientClosed = true;
            return false;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        into->append(buf, n);
    }
    return false;
}
