/*
 * Carries bytes both ways between a local client and a target server, so a test can change how the
 * network behaves while the client keeps using one address. A switch first cuts the open sockets,
 * then sets the mode and opens or closes the listener; take() then treats each new connection by
 * the mode in force. Accepting and forwarding happen in Qt signal handlers, so bytes move only
 * while the thread's event loop runs.
 */
#ifndef TESTS_SRC_UI_LOGIN_SWITCHRELAY_H
#define TESTS_SRC_UI_LOGIN_SWITCHRELAY_H

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A TCP relay on 127.0.0.1 that the test switches between servers: it forwards new
// connections to a target port, takes them and stays silent, or stops listening (a closed
// port). Every switch cuts the connections of the previous mode, so each case starts afresh.
// It runs on the test's (GUI) thread.
class SwitchRelay
{
public:
    enum Mode { Forward, Silent, Closed };

    explicit SwitchRelay(const QString &targetHost) : m_targetHost(targetHost)
    {
        // Port 0 lets the system choose a free port. The number is kept in m_port because
        // serverPort() gives 0 once the server is closed, and listening again must use the same
        // port.
        m_server.listen(QHostAddress::LocalHost, 0);
        m_port = m_server.serverPort();
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { take(); });
    }
    ~SwitchRelay() { cutAll(); }

    quint16 port() const { return m_port; }
    int silentConnections() const { return m_silentConnections; }

    void forwardTo(quint16 targetPort) { switchTo(Forward, targetPort); }
    void silent() { switchTo(Silent, 0); }
    void close() { switchTo(Closed, 0); }

private:
    void switchTo(Mode mode, quint16 targetPort)
    {
        cutAll();
        m_mode = mode;
        m_targetPort = targetPort;
        m_silentConnections = 0;
        if (mode == Closed)
            m_server.close();
        else if (!m_server.isListening())
            m_server.listen(QHostAddress::LocalHost, m_port);
    }

    void take()
    {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            m_sockets << client;
            if (m_mode == Silent) {
                ++m_silentConnections;
                continue;
            }
            auto *target = new QTcpSocket;
            m_sockets << target;
            target->connectToHost(m_targetHost, m_targetPort);
            // Either socket may be deleted first; its QPointer then turns null and the handlers
            // skip the missing side.
            QPointer<QTcpSocket> c(client), t(target);
            QObject::connect(client, &QTcpSocket::readyRead, [c, t] {
                // Bytes that arrive before the target is connected stay in the client's buffer;
                // the connected handler below sends them.
                if (c && t && t->state() == QAbstractSocket::ConnectedState)
                    t->write(c->readAll());
            });
            QObject::connect(target, &QTcpSocket::connected, [c, t] {
                if (c && t)
                    t->write(c->readAll());
            });
            QObject::connect(target, &QTcpSocket::readyRead, [c, t] {
                if (c && t)
                    c->write(t->readAll());
            });
            QObject::connect(client, &QTcpSocket::disconnected, [t] {
                if (t)
                    t->disconnectFromHost();
            });
            QObject::connect(target, &QTcpSocket::disconnected, [c] {
                if (c)
                    c->disconnectFromHost();
            });
        }
    }

    void cutAll()
    {
        for (const QPointer<QTcpSocket> &socket : m_sockets) {
            if (socket) {
                socket->abort();
                socket->deleteLater();
            }
        }
        m_sockets.clear();
    }

    const QString m_targetHost;
    QTcpServer m_server;
    quint16 m_port = 0;
    Mode m_mode = Forward;
    quint16 m_targetPort = 0;
    int m_silentConnections = 0;
    // Holds both ends of a forwarded connection; an entry whose socket is already deleted reads as
    // null.
    QList<QPointer<QTcpSocket>> m_sockets;
};

#endif
