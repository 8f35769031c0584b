// Remote-desktop headers first: Qt's keyword macros would break the kit's.
#include "DesktopView.h"

#include "DesktopViewWindowFactory.h"

DesktopViewWindowFactory::DesktopViewWindowFactory(QWidget *parent,
                                                   MousePositionCallback mouseCallback)
    : m_parent(parent)
    , m_mouseCallback(mouseCallback)
{
}

std::unique_ptr<RemoteDesktopView> DesktopViewWindowFactory::makeView(const QString &fullJid)
{
    auto view = std::make_unique<DesktopView>(nullptr, m_parent.data());
    view->setAccessibleName(fullJid);
    view->hide();
    if (m_parent)
        view->createWindow(QString(), m_parent, 0, 0, m_parent->width(), m_parent->height());
    view->setMousePositionCallback(m_mouseCallback);
    return view;
}
