/*
 * Defines and deletes RandR monitors over one Xlib connection, opened by the constructor and
 * closed by the destructor. A failed open leaves a null display, which set() reports as false;
 * remove() belongs after a set() that returned true.
 */
#include "MonitorOwner.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

MonitorOwner::MonitorOwner(const std::string &displayName)
    : m_display(XOpenDisplay(displayName.c_str()))
{
}

MonitorOwner::~MonitorOwner()
{
    if (m_display)
        XCloseDisplay(m_display);
}

bool MonitorOwner::set(const std::vector<Monitor> &monitors)
{
    if (!m_display)
        return false;
    const Window root = DefaultRootWindow(m_display);
    XRRScreenResources *resources = XRRGetScreenResources(m_display, root);
    if (!resources || resources->noutput < 1) {
        if (resources)
            XRRFreeScreenResources(resources);
        return false;
    }
    // Copied out because the resources are freed before the loop needs the id.
    const RROutput output = resources->outputs[0];
    XRRFreeScreenResources(resources);
    for (const Monitor &m : monitors) {
        // The count sizes the outputs array, so it must be 1 whenever outputs[0] is written below.
        XRRMonitorInfo *info = XRRAllocateMonitor(m_display, m.withOutput ? 1 : 0);
        info->name = XInternAtom(m_display, m.name, False);
        info->x = m.x;
        info->y = m.y;
        info->width = m.width;
        info->height = m.height;
        info->mwidth = 100;
        info->mheight = 100;
        if (m.withOutput)
            info->outputs[0] = output;
        XRRSetMonitor(m_display, root, info);
        XRRFreeMonitors(info);
    }
    // Xlib buffers requests; this round trip has the server process them before the caller goes
    // on.
    XSync(m_display, False);
    return true;
}

void MonitorOwner::remove(const char *name)
{
    XRRDeleteMonitor(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, name, False));
    XSync(m_display, False);
}
