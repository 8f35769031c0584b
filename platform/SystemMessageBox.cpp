/*
 * Writes the message to standard error, then shows it in a Qt box, creating a QApplication for the
 * length of the call when the program has none yet.
 */
#include "platform/SystemMessageBox.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <memory>

namespace {

bool displayAvailable()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

QMessageBox::Icon toQt(SystemMessageBox::Icon icon)
{
    switch (icon) {
    case SystemMessageBox::Information:
        return QMessageBox::Information;
    case SystemMessageBox::Warning:
        return QMessageBox::Warning;
    case SystemMessageBox::Error:
        break;
    }
    return QMessageBox::Critical;
}

} // namespace

void SystemMessageBox::show(const QString &title, const QString &text, Icon icon)
{
    std::fprintf(stderr, "velmar: %s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
    std::fflush(stderr);

    std::unique_ptr<QApplication> ownApp;
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        // Qt allows one application object at a time, so an existing plain QCoreApplication rules
        // out the box.
        if (QCoreApplication::instance() || !displayAvailable())
            return;
        // QApplication keeps references to argc and argv, so they must outlive it. ownApp is
        // declared before the box and thus destroyed after it.
        static int argc = 1;
        static char name[] = "velmar";
        static char *argv[] = {name, nullptr};
        ownApp = std::make_unique<QApplication>(argc, argv);
    }
    QMessageBox box(toQt(icon), title, text, QMessageBox::Ok);
    box.exec();
}
