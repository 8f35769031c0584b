#ifndef SCRIPTOBJECTS_H
#define SCRIPTOBJECTS_H

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

class QWebFrame;

// The objects a web view gives its own pages, by script name. They are held weakly: one that
// is gone by the time a page is shown is left out.
class ScriptObjects
{
public:
    void set(const QList<QPair<QString, QObject *>> &objects);
    // Adds each object that still exists to frame's window object.
    void addTo(QWebFrame *frame) const;

private:
    QList<QPair<QString, QPointer<QObject>>> m_objects;
};

#endif
