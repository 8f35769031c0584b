#ifndef PLATFORM_SCREENPIXELFORMAT_H
#define PLATFORM_SCREENPIXELFORMAT_H

#include <cstdint>

// How the X server lays out one pixel of the screen's images (the root window's visual and
// the pixmap format of its depth). The default is 32 bits per pixel, depth 24, every maximum
// 255, shifts red 16, green 8, blue 0, little-endian.
struct ScreenPixelFormat
{
    uint16_t bitsPerPixel = 32;
    uint16_t colorDepth = 24;
    uint16_t redMax = 255;
    uint16_t greenMax = 255;
    uint16_t blueMax = 255;
    uint16_t redShift = 16;
    uint16_t greenShift = 8;
    uint16_t blueShift = 0;
    bool bigEndian = false;
};

#endif
