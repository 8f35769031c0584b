// Remote-desktop headers first: Qt's keyword macros would break the kit's.
#include "DesktopView.h"

#include "DesktopViewWindowFactory.h"

#include "model/VelmarConfig.h"

DesktopViewWindowFactory::DesktopViewWindowFactory(QWidget *parent,
                                                   MousePositionCallback mouseCallback,
                                                   VelmarConfig *config)
    : m_parent(parent)
    , m_mouseCallback(mouseCallback)
    , m_config(config)
{
}

std::unique_ptr<RemoteDesktopView> DesktopViewWindowFactory::makeView(const QString &fullJid)
{
    // The view starts without a viewer core; setViewerCore supplies one later. The QPointer yields
    // null once the parent widget is gone, and then the view has no parent and createWindow is
    // skipped.
    auto view = std::make_unique<DesktopView>(nullptr, m_parent.data());
    view->setAccessibleName(fullJid);
    view->hide();
    if (m_parent)
        view->createWindow(QString(), m_parent, 0, 0, m_parent->width(), m_parent->height());
    view->setMousePositionCallback(m_mouseCallback);
    // Without a config this passes false, so the view is not fitted.
    view->setScaleToFit(m_config && m_config->isDesktopViewSelfAdaptionScale());
    return view;
}
