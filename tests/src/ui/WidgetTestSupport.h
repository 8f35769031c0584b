#ifndef TESTS_SRC_UI_WIDGETTESTSUPPORT_H
#define TESTS_SRC_UI_WIDGETTESTSUPPORT_H

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// In-process widget tests share one application on the X server that DISPLAY names (the
// suite runs under one Xvfb). Events are delivered straight to the widgets, so nothing
// depends on a window manager or on which window holds the X focus.
class WidgetTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"))
            << "the widget tests need an X server: run them under xvfb-run";
        application();
    }

    static QApplication *application()
    {
        static int argc = 1;
        static char name[] = "ui_tests";
        static char *argv[] = {name, nullptr};
        // Kept for the whole run: widgets of later tests need it, and Qt wants one per process.
        static QApplication *app = new QApplication(argc, argv);
        return app;
    }

    static void mouse(QWidget *w, QEvent::Type type, const QPoint &local,
                      Qt::MouseButton button = Qt::LeftButton)
    {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, local, w->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : button,
                          held, Qt::NoModifier);
        QApplication::sendEvent(w, &event);
    }

    // A mouse event at a global position, for widgets that follow the pointer while dragging.
    static void mouseAtGlobal(QWidget *w, QEvent::Type type, const QPoint &global)
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
        QMouseEvent event(type, w->mapFromGlobal(global), global, button, held, Qt::NoModifier);
        QApplication::sendEvent(w, &event);
    }

    static void enter(QWidget *w)
    {
        const QPointF inside(w->width() / 2, w->height() / 2);
        QEnterEvent event(inside, inside, w->mapToGlobal(inside.toPoint()));
        QApplication::sendEvent(w, &event);
    }

    static void leave(QWidget *w)
    {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(w, &event);
    }
};

#endif
