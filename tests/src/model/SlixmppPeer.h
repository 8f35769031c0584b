#ifndef TESTS_SRC_MODEL_SLIXMPPPEER_H
#define TESTS_SRC_MODEL_SLIXMPPPEER_H

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>

// An independent room member: tests/src/model/room_peer.py (slixmpp) on Debian's python,
// driven one command line at a time. Each command answers one line; while it waits, the GUI
// thread's events run, so that the velmar clients of the test keep hearing.
class SlixmppPeer
{
public:
    explicit SlixmppPeer(const QString &testbedDir)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELMAR_TESTBED", testbedDir);
        env.insert("PYTHONDONTWRITEBYTECODE", "1");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start("/usr/bin/python3", {QString(VELMAR_ROOM_PEER)});
        m_process.waitForStarted();
    }
    ~SlixmppPeer()
    {
        if (m_process.state() == QProcess::Running) {
            command("quit");
            if (!m_process.waitForFinished(5000))
                m_process.kill();
        }
        m_process.waitForFinished(5000);
    }

    // Sends one command line and returns its answer ("" when none came in time).
    QString command(const QString &line, int ms = 20000)
    {
        m_process.write(line.toUtf8() + "\n");
        QElapsedTimer guard;
        guard.start();
        while (!m_process.canReadLine() && guard.elapsed() < ms
               && m_process.state() == QProcess::Running) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            m_process.waitForReadyRead(10);
        }
        return m_process.canReadLine() ? QString::fromUtf8(m_process.readLine()).trimmed()
                                       : QString();
    }

private:
    QProcess m_process;
};

#endif
