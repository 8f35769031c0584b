#ifndef UITIMER_H
#define UITIMER_H

#include <QObject>

// A timer of a window, made by the window's UiTimerFactory: a QTimer in the program, a timer
// that the test fires by hand in tests. Lives on the GUI thread.
class UiTimer : public QObject
{
    Q_OBJECT

public:
    explicit UiTimer(QObject *parent = nullptr) : QObject(parent) {}

    // (Re)starts with the given interval in milliseconds.
    virtual void start(int ms) = 0;
    // Restarts with the last interval.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual int interval() const = 0;
    virtual bool isSingleShot() const = 0;

signals:
    void timeout();
};

#endif
