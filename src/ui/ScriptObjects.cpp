/*
 * Replaces the whole list on each set() and tests each weak pointer only when a frame is filled,
 * so deleted objects are skipped.
 */
#include "ScriptObjects.h"

#include <QWebFrame>

void ScriptObjects::set(const QList<QPair<QString, QObject *>> &objects)
{
    m_objects.clear();
    for (const auto &object : objects)
        m_objects.append({object.first, QPointer<QObject>(object.second)});
}

void ScriptObjects::addTo(QWebFrame *frame) const
{
    for (const auto &object : m_objects) {
        if (object.second)
            frame->addToJavaScriptWindowObject(object.first, object.second);
    }
}
