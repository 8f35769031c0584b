#ifndef PLATFORM_SCREENRECT_H
#define PLATFORM_SCREENRECT_H

// A rectangle of the X screen in pixels; right and bottom are exclusive.
struct ScreenRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const ScreenRect &o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const ScreenRect &o) const { return !(*this == o); }
};

#endif
