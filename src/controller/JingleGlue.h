#ifndef CONTROLLER_JINGLEGLUE_H
#define CONTROLLER_JINGLEGLUE_H

#include "controller/HttpTransport.h"
#include "controller/OpenRoom.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrlQuery>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

class VelmarConfig;
class XmppSession;
class velmarQNetworkAccessManager;

namespace rtc {
class Thread;
}

// The client's session controller: configures the log, runs the HTTP transport on its own Qt
// thread, makes the GUI thread an rtc thread and runs the signalling thread, on which it logs
// in over XMPP, announces presence, keeps the connection alive, fetches the relay
// information and notices a forced offline. It holds the one open room.
//
// Threads:
// - GUI thread: construction and every public method unless stated. It reaches the XMPP
//   client only by sending functors to the signalling thread and waiting.
// - signalling thread: the XMPP session (XmppSession: pump, client, tasks and every kit
//   signal handler). It never waits for the GUI thread: what the GUI needs it
//   gets through the queued Qt signals below, whose arguments are copies.
// - controller thread: the HTTP replies and their callbacks.
// The ping count, the forced-offline flag and the pump live on the signalling thread; the
// open room, the main window and the room id on the GUI thread; the relay information is
// written on the signalling thread and read on any, under its mutex.
class JingleGlue : public QObject
{
    Q_OBJECT

public:
    static constexpr int PingPeriodMs = 5000;
    static constexpr int PingTimeoutMs = 5000;
    // Consecutive unanswered pings that make a breakdown.
    static constexpr int MaxUnansweredPings = 4;
    static constexpr int XmppPort = 5222;
    // The service's own XMPP domain.
    static const char *const XmppDomain;

    // The process-wide controller over VelmarConfig::instance() (whose settings must be
    // loaded), created on the first call, on the GUI thread.
    static JingleGlue *instance();

    // A controller over |config| (loaded), logging to dataFolder + "velmar.log". The extra
    // CA file (PEM, may be empty) is trusted beside the system's CAs for HTTPS and XMPP.
    JingleGlue(VelmarConfig *config, const QString &dataFolder, const QString &extraCaFile = {});
    // Calls shutdown() when it has not run yet. GUI thread.
    ~JingleGlue() override;

    void setUserInfo(const QString &userName, const QString &passwordHash);
    // The "userid" and "nickname" of the login answer.
    void setLoginAnswer(const QString &userId, const QString &nickname);
    QString nickname() const { return m_nickname; }
    void setNickname(const QString &nickname) { m_nickname = nickname; }
    QString userName() const { return m_userName; }

    // Where loginXmpp connects; Server/Ip_https and 5222 unless set.
    void setXmppServer(const QString &host, int port);
    // Builds rooms for slotEnterChat; without one no room can be entered.
    void setRoomFactory(RoomFactory factory);

    // (Re)connects and logs in over XMPP with a new pump; the previous one goes first, and
    // with it the relay information it brought. After startXmppAhead() the first call takes
    // that login over instead.
    void loginXmpp();
    // Starts the XMPP login as loginXmpp() does, for a caller that connects to the signals
    // below only later (the main window, built while this login runs on the signalling
    // thread). Its reports wait until the next loginXmpp() takes it over, and then reach the
    // GUI thread queued, in their order.
    void startXmppAhead();
    // Asks the server for the relay information.
    void InitPresence();
    // Logs the breakdown and emits sigConnectionBreakdown(channel).
    void notifyConnectionBreakdown(int channel);

    // Ends the room, the XMPP session, the signalling thread, the controller thread and the
    // HTTP transport, in that order. Idempotent.
    void shutdown();

    // Sends a form post to the server's HTTPS base; see HttpTransport.
    void httpRequest(const QString &path, const QUrlQuery &form, funHttpSuccessCallback success,
                     funHttpErrorCallback error);
    // HTTP requests still in flight, the timed-out ones included (tests).
    int pendingHttpRequests() const;

    // The client's one network manager (see velmarQNetworkAccessManager), which the HTTP
    // requests above use: windows and their web pages share it, and with it the session
    // cookie of the login check. GUI thread; null after shutdown().
    velmarQNetworkAccessManager *networkManager() const;

    // Whether the relay information of the current login has arrived; any thread.
    bool hasRelayInfo() const;
    QStringList relayHosts() const;
    QStringList stunAddresses() const; // "host:port"

    rtc::Thread *signalingThread() const { return m_signalThread.get(); }
    QThread *controllerThread() const { return m_controllerThread.get(); }
    OpenRoom *openRoom() const { return m_room.get(); }
    QString roomId() const { return m_roomId; }

public slots:
    // Builds and enters the room, which gets a copy of the relay information. Refused (false,
    // with a log line) until the relay information of the current login has arrived, while a
    // room is open, or without a room factory.
    bool slotEnterChat(void *mainWindow, const QString &roomId);
    // Deletes the open room and forgets the main window and the room id.
    void leaveChat();

protected:
    bool event(QEvent *event) override;

signals:
    // true: logged in; false: the stream closed after a forced offline.
    void sigLoginComplete(bool loggedIn);
    void sigForceToClosed();
    // 1: the XMPP side (four unanswered pings, or a stream closed without a forced
    // offline; at most once per session); 0: the home window's report of the HTTP side.
    void sigConnectionBreakdown(int ichannel);
    // The relay information arrived (relay token, relay hosts, STUN addresses as "host:port").
    void sigRelayInfo(const QString &token, const QStringList &relayHosts,
                      const QStringList &stunAddresses);

    // Internal: the session under the open room closed; queued to the GUI thread.
    void sigSessionClosed();

private:
    class Listener;
    friend class Listener;

    // Emits a report of the session at once, or keeps it while a login started ahead waits
    // to be taken over. Signalling thread.
    void report(std::function<void()> emitReport);
    void startLogin();

    // GUI thread.
    void slotSessionClosed();
    void deleteRoom();

    VelmarConfig *const m_config;
    const QString m_extraCaFile;
    QString m_xmppHost;
    int m_xmppPort = XmppPort;

    std::unique_ptr<QThread> m_controllerThread;
    std::promise<void> m_controllerEnded; // set on the controller thread as it ends
    std::unique_ptr<HttpTransport> m_http;
    std::unique_ptr<rtc::Thread> m_guiThread; // set when this controller wrapped the GUI thread
    std::unique_ptr<rtc::Thread> m_signalThread;
    bool m_shutDown = false;

    // Created, used and deleted on the signalling thread.
    std::unique_ptr<Listener> m_listener;
    XmppSession *m_session = nullptr;

    // GUI thread.
    RoomFactory m_roomFactory;
    std::unique_ptr<OpenRoom> m_room;
    bool m_roomSessionClosed = false;
    void *m_mainWindow = nullptr;
    QString m_roomId;
    QString m_userName;
    QString m_passwordHash;
    QString m_nickname;

    // Copies taken at login; the TURN credentials of the room.
    std::string m_userName8;
    std::string m_passwordHash8;
    std::string m_userId8;

    // A login started ahead and not yet taken over, and the reports it held back.
    QMutex m_aheadMutex;
    bool m_ahead = false;                           // guarded by m_aheadMutex
    std::vector<std::function<void()>> m_heldReports; // guarded by m_aheadMutex

    mutable QMutex m_relayMutex;
    bool m_hasRelayInfo = false;       // guarded by m_relayMutex
    QString m_relayToken;              // guarded by m_relayMutex
    QStringList m_relayHosts;          // guarded by m_relayMutex
    QStringList m_stunAddresses;       // guarded by m_relayMutex
    cricket::RelayInfo m_relayInfo;    // guarded by m_relayMutex; what rooms get
};

#endif
