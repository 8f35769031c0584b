#ifndef CONTROLLER_FILEMANAGERSHOW_H
#define CONTROLLER_FILEMANAGERSHOW_H

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

// Asks the desktop's file manager to open a file's folder with the file selected: the
// freedesktop call org.freedesktop.FileManager1.ShowItems on a D-Bus bus, the session bus
// unless another is given. The call never blocks: its answer comes on the caller's event loop.
class FileManagerShow : public QObject
{
    Q_OBJECT

public:
    // Over the session bus, reached at the first call only.
    explicit FileManagerShow(QObject *parent = nullptr);
    FileManagerShow(const QDBusConnection &bus, QObject *parent = nullptr);

    // Shows the file at the absolute local path; then done(true) once a file manager accepted
    // the call, done(false) when none did: no bus, no owner of the name, an error, or no answer
    // in time. done runs at most once, never after this object is gone; without a bus it runs
    // before showItem returns.
    void showItem(const QString &path, std::function<void(bool)> done);

private:
    const bool m_sessionBus;
    const QDBusConnection m_bus;
};

#endif
