#ifndef MODEL_REMOTEDESKTOPVIEW_H
#define MODEL_REMOTEDESKTOPVIEW_H

#include "rfb/viewer/CoreEventsAdapter.h"

class RemoteViewerCore;

// The window that shows a member's shared desktop, as the member model uses it: the viewer
// core's event sink, shown while the tunnel is up. The program's is the desktop viewer
// window; tests use a headless one that keeps the picture. Made and driven on the GUI thread;
// the core's events arrive on its threads as CoreEventsAdapter says.
class RemoteDesktopView : public CoreEventsAdapter
{
public:
    // The core whose output gate carries the view's input, or null once it has gone.
    virtual void setViewerCore(RemoteViewerCore *core) = 0;
    virtual void setVisible(bool visible) = 0;
    // Moves the view to the frame's corner with this size.
    virtual void resizeTo(int width, int height) = 0;
    // Scales the picture to the view (true) or shows it at 100 percent.
    virtual void setScaleToFit(bool fit) = 0;
};

#endif
