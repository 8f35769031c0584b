#ifndef DESKTOPVIEWWINDOWFACTORY_H
#define DESKTOPVIEWWINDOWFACTORY_H

#include "model/DesktopViewFactory.h"

class QWidget;

// Makes the views of the members' shared desktops as children of |parent|. This stand-in
// makes views that show nothing.
class DesktopViewWindowFactory : public DesktopViewFactory
{
public:
    explicit DesktopViewWindowFactory(QWidget *parent) : m_parent(parent) {}

    std::unique_ptr<RemoteDesktopView> makeView(const QString &) override
    {
        class BlankView : public RemoteDesktopView
        {
            void setViewerCore(RemoteViewerCore *) override {}
            void setVisible(bool) override {}
            void resizeTo(int, int) override {}
            void setScaleToFit(bool) override {}
        };
        return std::make_unique<BlankView>();
    }

private:
    QWidget *const m_parent;
};

#endif
