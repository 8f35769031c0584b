/*
 * Reads the root window's visual and size from the X server and turns them into plain numbers.
 * update() opens a connection for the length of the call, finds the root visual and its depth,
 * looks up the bits per pixel for that depth and converts the channel masks. The constructor runs
 * it once, so a Screen that exists has been filled from a server.
 */
#include "platform/Screen.h"

#include "platform/WindowsDisplays.h"
#include "platform/XConnection.h"

#include <stdexcept>

namespace {

// Shifting out the low zero bits leaves the channel's maximum: 0x00FF0000 gives shift 16 and max
// 255, 0xF800 gives 11 and 31. This holds for masks whose bits are contiguous. A zero mask skips
// the loop and gives 0 for both.
void maskToMaxAndShift(uint32_t mask, uint16_t *max, uint16_t *shift)
{
    uint16_t s = 0;
    while (mask && !(mask & 1u)) {
        mask >>= 1;
        ++s;
    }
    *shift = s;
    *max = static_cast<uint16_t>(mask);
}

// The result points into the connection's setup data, so it must not be used once the connection
// is closed. depth is written only when the visual is found.
const xcb_visualtype_t *findVisual(const xcb_screen_t *screen, xcb_visualid_t id, int *depth)
{
    for (xcb_depth_iterator_t d = ::xcb_screen_allowed_depths_iterator(screen); d.rem;
         ::xcb_depth_next(&d)) {
        for (xcb_visualtype_iterator_t v = ::xcb_depth_visuals_iterator(d.data); v.rem;
             ::xcb_visualtype_next(&v)) {
            if (v.data->visual_id == id) {
                *depth = d.data->depth;
                return v.data;
            }
        }
    }
    return nullptr;
}

} // namespace

Screen::Screen(const std::string &displayName) : m_displayName(displayName)
{
    update();
}

ScreenPixelFormat Screen::pixelFormatFromMasks(uint32_t redMask, uint32_t greenMask,
                                               uint32_t blueMask, int bitsPerPixel, int depth,
                                               bool bigEndian)
{
    ScreenPixelFormat pf;
    maskToMaxAndShift(redMask, &pf.redMax, &pf.redShift);
    maskToMaxAndShift(greenMask, &pf.greenMax, &pf.greenShift);
    maskToMaxAndShift(blueMask, &pf.blueMax, &pf.blueShift);
    pf.bitsPerPixel = static_cast<uint16_t>(bitsPerPixel);
    pf.colorDepth = static_cast<uint16_t>(depth);
    pf.bigEndian = bigEndian;
    return pf;
}

void Screen::update()
{
    XConnection connection(m_displayName);
    const xcb_setup_t *setup = ::xcb_get_setup(connection.get());
    const xcb_screen_t *screen = connection.screen();
    int depth = 0;
    const xcb_visualtype_t *visual = findVisual(screen, screen->root_visual, &depth);
    if (!visual || (visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR &&
                    visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR))
        throw std::runtime_error("The X display \"" + connection.displayName() +
                                 "\" has no true-colour root visual");
    // Depth counts the bits that carry colour, bits per pixel the storage: depth 24 is commonly
    // stored in 32.
    int bitsPerPixel = 0;
    for (xcb_format_iterator_t f = ::xcb_setup_pixmap_formats_iterator(setup); f.rem;
         ::xcb_format_next(&f)) {
        if (f.data->depth == depth)
            bitsPerPixel = f.data->bits_per_pixel;
    }
    if (bitsPerPixel == 0)
        throw std::runtime_error("The X display \"" + connection.displayName() +
                                 "\" has no pixmap format for its root depth");
    // Both checks lie above the first assignment, so a display they refuse leaves the earlier
    // values in place.
    m_pixelFormat = pixelFormatFromMasks(visual->red_mask, visual->green_mask, visual->blue_mask,
                                         bitsPerPixel, depth,
                                         setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST);
    m_desktopRect = ScreenRect{0, 0, screen->width_in_pixels, screen->height_in_pixels};
    m_monitorCount = static_cast<int>(WindowsDisplays::enumerateMonitors(connection).size());
}

void Screen::getDesktopDimension(int *width, int *height) const
{
    *width = m_desktopRect.width();
    *height = m_desktopRect.height();
}
