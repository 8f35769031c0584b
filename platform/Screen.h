#ifndef PLATFORM_SCREEN_H
#define PLATFORM_SCREEN_H

#include "platform/ScreenPixelFormat.h"
#include "platform/ScreenRect.h"

#include <string>

// The X screen's pixel format (from the root window's visual) and its rectangle, read by
// the constructor and by update() over a connection of the calling thread's own.
class Screen
{
public:
    // An empty display name means $DISPLAY. Throws std::runtime_error as update() does.
    explicit Screen(const std::string &displayName = std::string());

    // Reads the format and the rectangle again. Throws std::runtime_error when the server
    // cannot be reached or its root visual is not a true-colour one.
    void update();

    const ScreenPixelFormat &getPixelFormat() const { return m_pixelFormat; }
    ScreenRect getDesktopRect() const { return m_desktopRect; }
    void getDesktopDimension(int *width, int *height) const;
    // The monitors found by the last update().
    int getMonitorCount() const { return m_monitorCount; }

    // The format that the visual's channel masks describe, bits per pixel and depth given.
    static ScreenPixelFormat pixelFormatFromMasks(uint32_t redMask, uint32_t greenMask,
                                                  uint32_t blueMask, int bitsPerPixel, int depth,
                                                  bool bigEndian);

private:
    std::string m_displayName;
    ScreenPixelFormat m_pixelFormat;
    ScreenRect m_desktopRect;
    int m_monitorCount = 0;
};

#endif
