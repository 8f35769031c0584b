// The kit's headers come first: Qt's keyword macros would break them.
#include "controller/XmppSession.h"
#include "kit/base/logging.h"
#include "kit/base/thread.h"
#include "kit/base/tlssocket.h"

#include "controller/JingleGlue.h"
#include "controller/SystemLog.h"
#include "model/VelmarConfig.h"
#include "platform/DataDirectory.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEvent>
#include <QMutexLocker>

const char *const JingleGlue::XmppDomain = "velmar.test";

namespace {

const char XmppResource[] = "prc";

QStringList toStringList(const std::vector<std::string> &texts)
{
    QStringList list;
    for (const auto &text : texts)
        list << QString::fromStdString(text);
    return list;
}

// A report of a login started ahead, emitted on the GUI thread once the login is taken over.
class HeldReport : public QEvent
{
public:
    static QEvent::Type type()
    {
        static const QEvent::Type registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }
    explicit HeldReport(std::function<void()> emitReport)
        : QEvent(type()), m_emit(std::move(emitReport))
    {
    }
    void emitNow() const { m_emit(); }

private:
    std::function<void()> m_emit;
};

} // namespace

// Turns the session's reports (signalling thread) into the controller's Qt signals, which
// reach the GUI thread queued, with copies.
class JingleGlue::Listener : public XmppSessionListener
{
public:
    explicit Listener(JingleGlue *glue) : m_glue(glue) {}

    void onLoggedIn() override
    {
        JingleGlue *glue = m_glue;
        glue->report([glue] { Q_EMIT glue->sigLoginComplete(true); });
    }
    void onForcedOffline() override
    {
        JingleGlue *glue = m_glue;
        glue->report([glue] { Q_EMIT glue->sigForceToClosed(); });
    }
    void onSessionClosed(bool forced) override
    {
        // The open room belongs to the GUI thread: it hears of the close there.
        Q_EMIT m_glue->sigSessionClosed();
        JingleGlue *glue = m_glue;
        if (forced)
            glue->report([glue] { Q_EMIT glue->sigLoginComplete(false); });
    }
    void onBreakdown() override { m_glue->notifyConnectionBreakdown(1); }
    void onRelayInfo(const std::string &token, const std::vector<std::string> &relayHosts,
                     const std::vector<std::string> &stunAddresses) override
    {
        const QString tokenText = QString::fromStdString(token);
        const QStringList hosts = toStringList(relayHosts);
        const QStringList stun = toStringList(stunAddresses);
        cricket::RelayInfo info;
        info.relay_token = token;
        info.relay_hosts = relayHosts;
        for (const auto &text : stunAddresses) {
            rtc::SocketAddress address;
            if (address.FromString(text))
                info.stun_addresses.push_back(address);
        }
        {
            QMutexLocker lock(&m_glue->m_relayMutex);
            m_glue->m_hasRelayInfo = true;
            m_glue->m_relayToken = tokenText;
            m_glue->m_relayHosts = hosts;
            m_glue->m_stunAddresses = stun;
            m_glue->m_relayInfo = info;
        }
        JingleGlue *glue = m_glue;
        glue->report([glue, tokenText, hosts, stun] {
            Q_EMIT glue->sigRelayInfo(tokenText, hosts, stun);
        });
    }

private:
    JingleGlue *const m_glue;
};

JingleGlue *JingleGlue::instance()
{
    static JingleGlue *const glue = new JingleGlue(VelmarConfig::instance(), getDataDirectory(),
                                                     VelmarConfig::instance()->caFile());
    return glue;
}

JingleGlue::JingleGlue(VelmarConfig *config, const QString &dataFolder, const QString &extraCaFile)
    : m_config(config),
      m_extraCaFile(extraCaFile),
      m_xmppHost(config->getServerIp_https())
{
    SystemLog::configure(config->getLogCfg(), config->getLogFileSize(), dataFolder);

    m_http.reset(new HttpTransport(config->getServer_https()));
    m_http->setExtraCaFile(extraCaFile);

    // The controller thread's start and end also pass through standard promises, set on the
    // thread itself: Qt hands its event dispatcher (made as it starts) and its data (freed
    // here after it ended) over under locks of its own that ThreadSanitizer cannot see, so the
    // wake-up at shutdown and the frees after it would look like races. Waiting for the start
    // costs the thread's start and nothing more.
    m_controllerThread.reset(new QThread);
    std::promise<void> started;
    connect(m_controllerThread.get(), &QThread::started, [&started] { started.set_value(); });
    connect(m_controllerThread.get(), &QThread::finished,
            [this] { m_controllerEnded.set_value(); });
    m_controllerThread->start();
    started.get_future().wait();
    disconnect(m_controllerThread.get(), &QThread::started, nullptr, nullptr);
    m_http->moveToThread(m_controllerThread.get());

    if (!rtc::Thread::Current()) {
        m_guiThread.reset(new rtc::Thread);
        if (!m_guiThread->WrapCurrent())
            m_guiThread.reset();
    }
    m_signalThread.reset(new rtc::Thread);
    m_signalThread->SetName("signalling");
    m_signalThread->Start();

    m_listener.reset(new Listener(this));
    m_signalThread->Invoke<void>([this] {
        m_session = new XmppSession(m_signalThread.get(), m_listener.get(), PingPeriodMs,
                                    PingTimeoutMs, MaxUnansweredPings);
    });
    // Read now, while the login dialog waits for the user: the XMPP login's TLS handshake
    // needs the system's CA list, and reading it takes longer than the handshake itself.
    m_signalThread->PostTask([] { rtc::TlsSocket::PreloadSystemCas(); });

    connect(this, &JingleGlue::sigSessionClosed, this, &JingleGlue::slotSessionClosed,
            Qt::QueuedConnection);
}

JingleGlue::~JingleGlue()
{
    shutdown();
}

bool JingleGlue::event(QEvent *event)
{
    if (event->type() != HeldReport::type())
        return QObject::event(event);
    if (!m_shutDown)
        static_cast<HeldReport *>(event)->emitNow();
    return true;
}

void JingleGlue::setUserInfo(const QString &userName, const QString &passwordHash)
{
    m_userName = userName;
    m_passwordHash = passwordHash;
}

void JingleGlue::setLoginAnswer(const QString &userId, const QString &nickname)
{
    m_userId8 = userId.toStdString();
    m_nickname = nickname;
}

void JingleGlue::setXmppServer(const QString &host, int port)
{
    m_xmppHost = host;
    m_xmppPort = port;
}

void JingleGlue::setRoomFactory(RoomFactory factory)
{
    m_roomFactory = std::move(factory);
}

void JingleGlue::httpRequest(const QString &path, const QUrlQuery &form,
                             funHttpSuccessCallback success, funHttpErrorCallback error)
{
    if (m_http && !m_shutDown)
        m_http->httpRequest(path, form, std::move(success), std::move(error));
}

int JingleGlue::pendingHttpRequests() const
{
    return m_http ? m_http->pendingCount() : 0;
}

void JingleGlue::loginXmpp()
{
    if (m_shutDown)
        return;
    std::vector<std::function<void()>> held;
    bool takeOver = false;
    {
        QMutexLocker lock(&m_aheadMutex);
        takeOver = m_ahead;
        m_ahead = false;
        held.swap(m_heldReports);
    }
    if (takeOver) {
        // Queued, as the signalling thread's reports arrive: the caller hears of the login
        // from its event loop, after this call has returned. They are older than what the
        // caller posted while it was being built (a page's load, for one), and go first.
        for (auto &emitReport : held)
            QCoreApplication::postEvent(this, new HeldReport(std::move(emitReport)),
                                        Qt::HighEventPriority);
        return;
    }
    startLogin();
}

void JingleGlue::startXmppAhead()
{
    if (m_shutDown)
        return;
    {
        QMutexLocker lock(&m_aheadMutex);
        m_ahead = true;
        m_heldReports.clear();
    }
    startLogin();
}

void JingleGlue::report(std::function<void()> emitReport)
{
    {
        QMutexLocker lock(&m_aheadMutex);
        if (m_ahead) {
            m_heldReports.push_back(std::move(emitReport));
            return;
        }
    }
    emitReport();
}

void JingleGlue::startLogin()
{
    m_userName8 = m_userName.toStdString();
    m_passwordHash8 = m_passwordHash.toStdString();

    XmppLoginData data;
    data.user = m_userName8;
    data.password = m_passwordHash8;
    data.domain = XmppDomain;
    data.resource = XmppResource;
    data.server = m_xmppHost.toStdString();
    data.port = m_xmppPort;
    data.extraCaFile = m_extraCaFile.toLocal8Bit().toStdString();
    // The room's session-close handler runs there before the old client goes.
    m_signalThread->Invoke<void>([this, data] { m_session->login(data); });
    {
        // What the previous session brought goes with it: the new one asks for its own.
        QMutexLocker lock(&m_relayMutex);
        m_hasRelayInfo = false;
        m_relayToken.clear();
        m_relayHosts.clear();
        m_stunAddresses.clear();
        m_relayInfo = cricket::RelayInfo();
    }
    slotSessionClosed();
}

void JingleGlue::InitPresence()
{
    if (m_shutDown)
        return;
    m_signalThread->Invoke<void>([this] { m_session->requestRelayInfo(); });
}

void JingleGlue::notifyConnectionBreakdown(int channel)
{
    LOG(LS_WARNING) << "Network connection breakdown..." << channel;
    report([this, channel] { Q_EMIT sigConnectionBreakdown(channel); });
}

velmarQNetworkAccessManager *JingleGlue::networkManager() const
{
    return m_http ? m_http->networkManager() : nullptr;
}

bool JingleGlue::hasRelayInfo() const
{
    QMutexLocker lock(&m_relayMutex);
    return m_hasRelayInfo;
}

QStringList JingleGlue::relayHosts() const
{
    QMutexLocker lock(&m_relayMutex);
    return m_relayHosts;
}

QStringList JingleGlue::stunAddresses() const
{
    QMutexLocker lock(&m_relayMutex);
    return m_stunAddresses;
}

bool JingleGlue::slotEnterChat(void *mainWindow, const QString &roomId)
{
    cricket::RelayInfo relayInfo;
    {
        QMutexLocker lock(&m_relayMutex);
        if (!m_hasRelayInfo) {
            LOG(LS_ERROR) << "JingleGlue::slotEnterChat, but not get stun ip";
            return false;
        }
        relayInfo = m_relayInfo;
    }
    m_mainWindow = mainWindow;
    m_roomId = roomId;
    if (m_room) {
        LOG(LS_WARNING) << "JingleGlue::slotEnterChat, but chatroomimpl_ existed";
        return false;
    }
    if (!m_roomFactory || m_shutDown) {
        LOG(LS_ERROR) << "JingleGlue::slotEnterChat, but no room can be built";
        return false;
    }
    buzz::XmppClient *client =
        m_signalThread->Invoke<buzz::XmppClient *>([this] { return m_session->client(); });
    if (!client) {
        LOG(LS_ERROR) << "JingleGlue::slotEnterChat, but not logged in";
        return false;
    }
    m_room = m_roomFactory(mainWindow, roomId, client, m_signalThread.get(), relayInfo);
    if (!m_room)
        return false;
    m_roomSessionClosed = false;
    m_signalThread->Invoke<void>([this, client, handler = m_room->sessionCloseHandler()] {
        m_session->setCloseHandler(handler, client);
    });

    const QByteArray turnPassword =
        QCryptographicHash::hash(QByteArray::fromStdString(m_passwordHash8 + "{" + m_userId8 + "}"),
                                 QCryptographicHash::Md5)
            .toHex();
    m_room->setTurnCredentials(m_userName8, turnPassword.toStdString());
    m_room->enterRoom(roomId);
    return true;
}

void JingleGlue::slotSessionClosed()
{
    if (m_room && !m_roomSessionClosed) {
        m_roomSessionClosed = true;
        m_room->engineClosed();
    }
}

void JingleGlue::deleteRoom()
{
    if (!m_room)
        return;
    // Its session-close handler goes first, on the thread that would run it.
    if (m_signalThread)
        m_signalThread->Invoke<void>([this] { m_session->setCloseHandler(nullptr); });
    m_room.reset();
}

void JingleGlue::leaveChat()
{
    deleteRoom();
    m_mainWindow = nullptr;
    m_roomId = QString();
}

void JingleGlue::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;

    deleteRoom();

    if (m_signalThread) {
        m_signalThread->Invoke<void>([this] {
            delete m_session;
            m_session = nullptr;
        });
        m_signalThread->Clear(nullptr);
        m_signalThread->Stop();
        m_signalThread.reset();
    }

    // The reply handling ends before its callback pairs go.
    if (m_controllerThread) {
        m_controllerThread->quit();
        m_controllerThread->wait();
        m_controllerEnded.get_future().wait();
    }
    if (m_http)
        m_http->shutdown();

    if (m_guiThread) {
        m_guiThread->UnwrapCurrent();
        m_guiThread.reset();
    }
}
