#ifndef TESTS_SRC_UI_QTBEARERSFORTHREADS_H
#define TESTS_SRC_UI_QTBEARERSFORTHREADS_H

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QNetworkConfigurationManager>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

// Qt's network bearer management, quiet for a test program whose threads run under
// ThreadSanitizer. The first network manager that Qt makes (the session controller's) starts
// Qt's bearer thread, loads every bearer plugin and enables their polling; the NetworkManager
// and ConnMan plugins open the system bus on Qt's D-Bus thread, the generic one polls the
// interfaces. Every hand-over between those threads and the GUI thread runs under Qt's own
// locks, which the sanitizer cannot see: the reports would be Qt's, and there would be no end
// of them.
//
// QtPluginsWithoutBearers points Qt at a folder that links every folder of its own plugin
// folder but bearer/ (the other entries of its plugin path stay). The network managers then
// find no bearer, take the network as reachable and open no network session, which none of
// them needs here: the tests' requests stay on the loopback.
// Registered as a global test environment, so that it runs before the first test makes the
// application:
//   testing::Environment *const plugins =
//       testing::AddGlobalTestEnvironment(new QtPluginsWithoutBearers);
class QtPluginsWithoutBearers : public testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_EQ(QCoreApplication::instance(), nullptr) << "too late: Qt has its plugin path";
        ASSERT_TRUE(m_folder.isValid());
        const QString own = QDir(QLibraryInfo::location(QLibraryInfo::PluginsPath)).canonicalPath();
        const QDir qt(own);
        for (const QString &name : qt.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (name == QLatin1String("bearer"))
                continue;
            ASSERT_TRUE(QFile::link(qt.filePath(name), m_folder.filePath(name)))
                << name.toStdString();
        }
        QStringList paths = QCoreApplication::libraryPaths();
        ASSERT_TRUE(paths.contains(own)) << own.toStdString();
        paths.replace(paths.indexOf(own), m_folder.path());
        QCoreApplication::setLibraryPaths(paths);
    }

private:
    QTemporaryDir m_folder;
};

#if defined(__SANITIZE_THREAD__)
extern "C" {
void AnnotateIgnoreReadsBegin(const char *file, int line);
void AnnotateIgnoreReadsEnd(const char *file, int line);
void AnnotateIgnoreWritesBegin(const char *file, int line);
void AnnotateIgnoreWritesEnd(const char *file, int line);
}
#endif

// Qt's own, exported: the object of its bearer management, a QObject on the bearer thread.
class QNetworkConfigurationManagerPrivate;
QNetworkConfigurationManagerPrivate *qNetworkConfigurationManagerPrivate();

// Starts Qt's bearer management for the whole process, once, before the test makes threads of
// its own; GUI thread, with the application made. Even without plugins the first network
// configuration manager (each network manager holds one) starts Qt's bearer thread and hands
// it the start of polling through Qt's event queue, and the bearer thread answers through it;
// the connection lists and events that they pass are guarded by Qt's locks, which the
// sanitizer cannot see. It does so again for the first manager after the last one went.
//
// The manager made here is kept, so that polling stays enabled and this start is the only
// one. Under ThreadSanitizer the GUI thread's memory accesses are not recorded until the bearer
// thread is done with the start: then it runs a task of the test, which tells the GUI thread
// through a standard promise, so that all the bearer thread did is seen to come before what
// follows. The GUI thread does nothing else meanwhile, and the bearer thread has nothing more
// to do afterwards.
inline void startQtBearerThread()
{
    static QObject *held = nullptr;
    if (held)
        return;
#if defined(__SANITIZE_THREAD__)
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
#endif
    // Deprecated with the rest of Qt's bearer management, which every network manager still
    // runs.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    held = new QNetworkConfigurationManager;
    QT_WARNING_POP
    // The class derives from QObject alone.
    auto *bearer = reinterpret_cast<QObject *>(qNetworkConfigurationManagerPrivate());
    auto idle = std::make_shared<std::promise<void>>();
    auto *task = new QObject;
    task->moveToThread(bearer->thread());
    // Queued after the start of polling, which the manager queued as it was made.
    QMetaObject::invokeMethod(
        task,
        [task, idle] {
            task->deleteLater();
            idle->set_value();
        },
        Qt::QueuedConnection);
    const bool done =
        idle->get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
#if defined(__SANITIZE_THREAD__)
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
    ASSERT_TRUE(done) << "Qt's bearer thread did not start";
}

#endif
