#ifndef CONTROLLER_XMPPSESSION_H
#define CONTROLLER_XMPPSESSION_H

// Kit code only: this header must not see Qt's keyword macros (the kit's signals have an
// emit method), so Qt sources include it before any Qt header.

#include "kit/base/sigslot.h"
#include "kit/xmpp/xmppengine.h"

#include <functional>
#include <string>
#include <vector>

namespace buzz {
class XmppClient;
class XmppPump;
}
namespace rtc {
class SocketAddress;
class Thread;
}

// Told about the session, on the signalling thread. Implementations must not wait for
// another thread in these calls.
class XmppSessionListener
{
public:
    virtual ~XmppSessionListener() = default;
    virtual void onLoggedIn() = 0;
    virtual void onForcedOffline() = 0;
    // The stream closed; after a forced offline |forced| is true.
    virtual void onSessionClosed(bool forced) = 0;
    // At most once per login: four pings in a row went unanswered, or the stream closed
    // without a forced offline of this login (a login that did not complete in time
    // included).
    virtual void onBreakdown() = 0;
    virtual void onRelayInfo(const std::string &token, const std::vector<std::string> &relayHosts,
                             const std::vector<std::string> &stunAddresses) = 0;
};

struct XmppLoginData {
    std::string user;
    std::string password; // the MD5 text of the user's password
    std::string domain;
    std::string resource;
    std::string server;
    int port = 5222;
    std::string extraCaFile; // PEM; trusted beside the system's CAs
    // A login that has not completed after this many milliseconds of the kit's clock is
    // given up: its socket closes and it ends as a closed session (the main window's own
    // login timeout is as long).
    int loginTimeoutMs = 10000;
};

// The XMPP side of the session controller: the pump with its client, presence, the
// keep-alive and its count of unanswered pings, the forced-offline flag and the relay
// information request. Created, used and deleted on the signalling thread. The marks of a
// session (forced offline, unanswered pings, breakdown reported) belong to its login: a
// new login starts with none.
class XmppSession : public sigslot::has_slots<>
{
public:
    XmppSession(rtc::Thread *signalling, XmppSessionListener *listener, int pingPeriodMs,
                int pingTimeoutMs, int maxUnansweredPings);
    ~XmppSession() override;

    // Deletes the previous pump (and with it its client and tasks), then logs in anew.
    void login(const XmppLoginData &data);
    void requestRelayInfo();
    // The client of the running session, or null.
    buzz::XmppClient *client() const;

    // |handler| runs once when the session of |forClient| closes or is replaced, before that
    // client goes (the open room's handler); at once when that session has already ended.
    // An empty handler clears it.
    void setCloseHandler(std::function<void()> handler, buzz::XmppClient *forClient = nullptr);

private:
    void OnStateChange(buzz::XmppEngine::State state);
    void onForceClosed();
    void onPingPong();
    void onPingTimeout();
    void OnJingleInfo(const std::string &relayToken, const std::vector<std::string> &relayHosts,
                      const std::vector<rtc::SocketAddress> &stunAddresses);
    void onLogInput(const char *data, int len);
    void onLogOutput(const char *data, int len);
    void startKeepAlive();
    void reportBreakdown();
    void runCloseHandler();

    rtc::Thread *const m_thread;
    XmppSessionListener *const m_listener;
    const int m_pingPeriodMs;
    const int m_pingTimeoutMs;
    const int m_maxUnansweredPings;
    buzz::XmppPump *m_pump = nullptr;
    buzz::XmppClient *m_client = nullptr; // until it reports its close
    bool m_forcedOffline = false;     // for the current login
    int m_unansweredPings = 0;        // of the current login; cleared by an answer, a breakdown
    bool m_breakdownReported = false; // for the current login
    std::function<void()> m_closeHandler;
};

#endif
