/*
 * Runs one XMPP login at a time and turns the kit's signals into listener calls. login() builds a
 * pump, whose client reports its states: open sends presence and starts the pings, closed runs the
 * close handler and then tells the listener. Unanswered pings and a closed stream both lead to
 * reportBreakdown(), which lets only the first of them through per login. The close handler refers
 * to the client, so each path that ends a session runs it before the client is deleted.
 */
#include "controller/XmppSession.h"

#include "controller/DebugLog.h"
#include "kit/base/logging.h"
#include "kit/base/socketaddress.h"
#include "kit/base/thread.h"
#include "kit/xmpp/jingleinfotask.h"
#include "kit/xmpp/pingtask.h"
#include "kit/xmpp/xmlelement.h"
#include "kit/xmpp/xmppclient.h"
#include "kit/xmpp/xmppclientsettings.h"
#include "kit/xmpp/xmpppump.h"
#include "kit/xmpp/xmppsocket.h"

#include <cstring>

XmppSession::XmppSession(rtc::Thread *signalling, XmppSessionListener *listener,
                         int pingPeriodMs, int pingTimeoutMs, int maxUnansweredPings)
    : m_thread(signalling),
      m_listener(listener),
      m_pingPeriodMs(pingPeriodMs),
      m_pingTimeoutMs(pingTimeoutMs),
      m_maxUnansweredPings(maxUnansweredPings)
{
}

XmppSession::~XmppSession()
{
    // The handler may still use the client, which is deleted with the pump.
    runCloseHandler();
    delete m_pump;
}

void XmppSession::setCloseHandler(std::function<void()> handler, buzz::XmppClient *forClient)
{
    m_closeHandler = std::move(handler);
    // With no |forClient|, or one that is not the running client, the session the handler waits
    // for is over, so it must not be kept for the close of a later one.
    if (m_closeHandler && (!forClient || forClient != client()))
        runCloseHandler();
}

void XmppSession::runCloseHandler()
{
    // Moved out and cleared before the call, so that a handler that reaches this session again, or
    // a second close, finds nothing left to run.
    std::function<void()> handler = std::move(m_closeHandler);
    m_closeHandler = nullptr;
    if (handler)
        handler();
}

buzz::XmppClient *XmppSession::client() const
{
    // Asks the pump and not m_client, which is cleared as soon as the close is reported.
    return m_pump ? m_pump->client() : nullptr;
}

void XmppSession::login(const XmppLoginData &data)
{
    // Deleting a pump reports nothing: whoever uses the old client lets go of it now.
    runCloseHandler();
    delete m_pump;
    m_pump = nullptr;
    m_client = nullptr;
    m_forcedOffline = false;
    m_unansweredPings = 0;
    m_breakdownReported = false;

    m_pump = new buzz::XmppPump(m_thread);
    m_client = m_pump->client();
    // Connected before DoLogin(), so that the first state changes are not missed.
    m_client->SignalLogInput.connect(this, &XmppSession::onLogInput);
    m_client->SignalLogOutput.connect(this, &XmppSession::onLogOutput);
    m_client->SignalStateChange.connect(this, &XmppSession::OnStateChange);
    m_client->SignalForcedOffline.connect(this, &XmppSession::onForceClosed);

    buzz::XmppClientSettings settings;
    settings.set_user(data.user);
    settings.set_pass(data.password);
    settings.set_resource(data.resource);
    settings.set_host(data.domain);
    settings.set_server(data.server, data.port);
    settings.set_login_timeout_ms(data.loginTimeoutMs);

    rtc::TlsConfig tls;
    tls.extra_ca_file = data.extraCaFile;
    m_pump->DoLogin(settings, new buzz::XmppSocket(tls));
}

void XmppSession::onLogInput(const char *data, int len)
{
    DebugLog::instance()->LogInput(data, len);
}

void XmppSession::onLogOutput(const char *data, int len)
{
    DebugLog::instance()->LogOutput(data, len);
}

void XmppSession::OnStateChange(buzz::XmppEngine::State state)
{
    switch (state) {
    case buzz::XmppEngine::STATE_START:
        LOG(LS_INFO) << "connecting...";
        break;
    case buzz::XmppEngine::STATE_OPENING:
        LOG(LS_INFO) << "logging in...";
        break;
    case buzz::XmppEngine::STATE_OPEN: {
        LOG(LS_INFO) << "logged in...";
        m_listener->onLoggedIn();
        buzz::XmlElement presence(buzz::QName("jabber:client", "presence"));
        m_pump->SendStanza(&presence);
        startKeepAlive();
        break;
    }
    case buzz::XmppEngine::STATE_CLOSED: {
        int subcode = 0;
        // The client reports its close before its pump lets it go: it is still there.
        if (m_client)
            m_client->GetError(&subcode);
        m_client = nullptr;
        LOG(LS_INFO) << "logged out... " << std::strerror(subcode);
        // The client goes once this report returns.
        runCloseHandler();
        m_listener->onSessionClosed(m_forcedOffline);
        // A forced offline has been told through onForcedOffline() already and does not count as a
        // breakdown too.
        if (!m_forcedOffline)
            reportBreakdown();
        break;
    }
    default:
        break;
    }
}

void XmppSession::startKeepAlive()
{
    if (!client())
        return;
    // Not deleted here: the task goes with the client when the pump is deleted, if not sooner.
    auto *ping = new buzz::PingTask(client(), m_thread, m_pingPeriodMs, m_pingTimeoutMs);
    ping->SignalPingResponse.connect(this, &XmppSession::onPingPong);
    ping->SignalPingTimeout.connect(this, &XmppSession::onPingTimeout);
    ping->Start();
}

void XmppSession::onPingPong()
{
    LOG(LS_VERBOSE) << "xmpp ping pong " << m_unansweredPings;
    m_unansweredPings = 0;
}

void XmppSession::onPingTimeout()
{
    LOG(LS_WARNING) << "xmpp timeout...count: " << m_unansweredPings;
    // With a limit of 4, the timeouts that find 0, 1 and 2 each start another ping; the one that
    // finds 3 is the fourth in a row and reports the breakdown.
    const int before = m_unansweredPings++;
    if (before < m_maxUnansweredPings - 1) {
        startKeepAlive();
        return;
    }
    m_unansweredPings = 0;
    reportBreakdown();
}

void XmppSession::reportBreakdown()
{
    // A stream that closes after the pings have given up is the same breakdown.
    if (m_breakdownReported)
        return;
    m_breakdownReported = true;
    m_unansweredPings = 0;
    m_listener->onBreakdown();
}

void XmppSession::onForceClosed()
{
    // Must be set before the close is reported: STATE_CLOSED passes it to the listener and leaves
    // out the breakdown because of it.
    m_forcedOffline = true;
    m_listener->onForcedOffline();
}

void XmppSession::requestRelayInfo()
{
    LOG(LS_INFO) << "JingleGlue::InitPresence() begin ";
    if (!client())
        return;
    auto *task = new buzz::JingleInfoTask(client());
    task->RefreshJingleInfoNow();
    task->SignalJingleInfo.connect(this, &XmppSession::OnJingleInfo);
    task->Start();
}

void XmppSession::OnJingleInfo(const std::string &relayToken,
                               const std::vector<std::string> &relayHosts,
                               const std::vector<rtc::SocketAddress> &stunAddresses)
{
    LOG(LS_INFO) << "JingleGlue::OnJingleInfo(const std::string & relay_token ";
    // Handed on as text, so that listeners need not know the kit's address type.
    std::vector<std::string> stun;
    for (const auto &address : stunAddresses)
        stun.push_back(address.ToString());
    m_listener->onRelayInfo(relayToken, relayHosts, stun);
}
