#ifndef DESKTOPVIEWWINDOWFACTORY_H
#define DESKTOPVIEWWINDOWFACTORY_H

#include "model/DesktopViewFactory.h"

#include <QPointer>
#include <QWidget>

// The program's desktop views: each a hidden DesktopView filling the parent widget (the
// shared-view frame), which its owner shows once the desktop connects. GUI thread.
class DesktopViewWindowFactory : public DesktopViewFactory
{
public:
    using MousePositionCallback = void (*)(int x, int y);

    // Every view reports its mouse positions through the callback, when one is given.
    explicit DesktopViewWindowFactory(QWidget *parent,
                                      MousePositionCallback mouseCallback = nullptr);

    std::unique_ptr<RemoteDesktopView> makeView(const QString &fullJid) override;

private:
    QPointer<QWidget> m_parent;
    MousePositionCallback m_mouseCallback;
};

#endif
