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

    // A mouse event at a global position; moves carry the button as held.
    static void mouseAtGlobal(QWidget *w, QEvent::Type type, const QPoint &global,
                              Qt::MouseButton button = Qt::LeftButton)
    {
        const bool release = type == QEvent::MouseButtonRelease;
        const Qt::MouseButton changed = type == QEvent::MouseMove ? Qt::NoButton : button;
        QMouseEvent event(type, w->mapFromGlobal(global), global, changed,
                          release ? Qt::NoButton : Qt::MouseButtons(button), Qt::NoModifier);
        QApplication::sendEvent(w, &event);
    }

    static void mouse(QWidget *w, QEvent::Type type, const QPoint &local,
                      Qt::MouseButton button = Qt::LeftButton)
    {
        mouseAtGlobal(w, type, w->mapToGlobal(local), button);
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
