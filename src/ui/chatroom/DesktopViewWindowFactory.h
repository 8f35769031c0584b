#ifndef DESKTOPVIEWWINDOWFACTORY_H
#define DESKTOPVIEWWINDOWFACTORY_H

#include "model/DesktopViewFactory.h"

#include <QPointer>
#include <QWidget>

class VelmarConfig;

// The program's desktop views: each a hidden DesktopView filling the parent widget (the
// shared-view frame), which its owner shows once the desktop connects, scaled to its window
// or not as the settings store says when it is made (the settings window rescales open views
// itself). GUI thread.
class DesktopViewWindowFactory : public DesktopViewFactory
{
public:
    using MousePositionCallback = void (*)(int x, int y);

    // Every view reports its mouse positions through the callback, when one is given.
    // |config| null: views start unscaled.
    explicit DesktopViewWindowFactory(QWidget *parent,
                                      MousePositionCallback mouseCallback = nullptr,
                                      VelmarConfig *config = nullptr);

    std::unique_ptr<RemoteDesktopView> makeView(const QString &fullJid) override;

private:
    QPointer<QWidget> m_parent;
    MousePositionCallback m_mouseCallback;
    VelmarConfig *m_config;
};

#endif
