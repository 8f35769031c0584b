#include "controller/FileManagerShow.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QUrl>

namespace {

const char Service[] = "org.freedesktop.FileManager1";
const char Path[] = "/org/freedesktop/FileManager1";
const char Interface[] = "org.freedesktop.FileManager1";
// A file manager answers at once; one that does not is not waited for long.
const int AnswerTimeoutMs = 5000;

} // namespace

FileManagerShow::FileManagerShow(QObject *parent)
    : QObject(parent), m_sessionBus(true), m_bus(QString())
{
}

FileManagerShow::FileManagerShow(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_sessionBus(false), m_bus(bus)
{
}

void FileManagerShow::showItem(const QString &path, std::function<void(bool)> done)
{
    const QDBusConnection bus = m_sessionBus ? QDBusConnection::sessionBus() : m_bus;
    if (!bus.isConnected()) {
        done(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, "ShowItems");
    // The URI with every reserved character escaped; no startup notification id, as this is
    // no program start of ours.
    const QString uri = QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
    call << QStringList{uri} << QString();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, AnswerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [watcher, done = std::move(done)] {
                watcher->deleteLater();
                done(!watcher->isError());
            });
}
