#ifndef MODEL_DESKTOPVIEWFACTORY_H
#define MODEL_DESKTOPVIEWFACTORY_H

#include "model/RemoteDesktopView.h"

#include <QString>

#include <memory>

// Makes the view of a member's shared desktop, named by the member's full JID. GUI thread.
class DesktopViewFactory
{
public:
    virtual ~DesktopViewFactory() = default;
    virtual std::unique_ptr<RemoteDesktopView> makeView(const QString &fullJid) = 0;
};

#endif
