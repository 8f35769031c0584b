#!/usr/bin/env python3
"""Draws the screenshot tool's images (standard library only) into chatroom_/chatroom_ScreenShot/:
the tool buttons, the backgrounds of its bars, and the cursor file arrow_rl.cur (an arrow with
a small crop mark) into ../../../../resources/cursor/. Run it in this folder."""

import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '..', '..', 'Resources', 'login'))
from make_images import blank, blend, coverage, png, segment_distance  # noqa: E402
from make_chat_images import disc, stroke, text  # noqa: E402

DARK = (70, 78, 90)
BLUE = (63, 134, 178)
RED = (214, 64, 56)
GREEN = (46, 139, 48)


def icon(draw, size=20):
    image = blank(size, size)
    draw(image)
    return image


def fill(image, inside, rgb):
    blend(image, coverage((len(image[0]), len(image)), inside), rgb)


def background(w, h, top, bottom, line):
    """A vertical gradient with a one-pixel border."""
    image = blank(w, h)
    for y in range(h):
        f = y / max(h - 1, 1)
        rgb = tuple(int(a + (b - a) * f) for a, b in zip(top, bottom))
        for x in range(w):
            edge = x == 0 or y == 0 or x == w - 1 or y == h - 1
            image[y][x] = (line if edge else rgb) + (255,)
    return image


def brush(image):
    stroke(image, [(15.5, 3.5), (8.5, 11.5)], 1.6, DARK)
    disc(image, 6.5, 14, 3.2, BLUE)
    fill(image, lambda x, y: y > 14 and x < 7 and segment_distance(x, y, 3, 17.5, 6.5, 14) < 1.6,
         BLUE)


def revoke(image):
    """An arrow turning back to the left."""
    arc = lambda x, y: abs(math.hypot(x - 10, y - 11) - 6) <= 1.1 and (y <= 11 or x >= 10)
    fill(image, arc, DARK)
    fill(image, lambda x, y: 11 <= y <= 15 and y - 11 <= x - 2 and y - 11 <= 8 - x, DARK)


def save(image):
    fill(image, lambda x, y: 3 <= x <= 17 and 3 <= y <= 17, BLUE)
    fill(image, lambda x, y: 6 <= x <= 14 and 3 <= y <= 8, (255, 255, 255))
    fill(image, lambda x, y: 11 <= x <= 13 and 4 <= y <= 7, BLUE)
    fill(image, lambda x, y: 6 <= x <= 14 and 11 <= y <= 16, (230, 238, 244))


def cancel(image):
    stroke(image, [(5, 5), (15, 15)], 1.5, RED)
    stroke(image, [(15, 5), (5, 15)], 1.5, RED)


def sure(image):
    stroke(image, [(4, 10.5), (8.5, 15), (16.5, 5)], 1.6, GREEN)


def font(image):
    text(image, 4, 3, 'A', DARK, scale=2)


def cursor_image():
    """32 x 32: an arrow (hot spot at its tip, 1,1) with a crop mark at its lower right."""
    image = blank(32, 32)
    arrow = [(1, 1), (1, 17), (5, 13), (8, 20), (10, 19), (7, 12.5), (12.5, 12.5)]

    def inside(x, y):
        hit = False
        for (ax, ay), (bx, by) in zip(arrow, arrow[1:] + arrow[:1]):
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                hit = not hit
        return hit

    def outline(x, y):
        return min(segment_distance(x, y, a[0], a[1], b[0], b[1])
                   for a, b in zip(arrow, arrow[1:] + arrow[:1])) <= 0.8

    fill(image, inside, (255, 255, 255))
    fill(image, outline, (0, 0, 0))
    fill(image, lambda x, y: (18 <= x <= 19.5 and 16 <= y <= 29) or (16 <= y <= 17.5 and 18 <= x <= 30),
         (0, 0, 0))
    fill(image, lambda x, y: (28 <= x <= 29.5 and 18 <= y <= 30) or (28 <= y <= 29.5 and 16 <= x <= 30),
         (0, 0, 0))
    return image


def cur(image, hot_x, hot_y):
    """A cursor file: an icon directory of type 2 whose entry carries the hot spot."""
    h, w = len(image), len(image[0])
    header = struct.pack('<IiiHHIIiiII', 40, w, 2 * h, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b''.join(bytes((b, g, r, a)) for row in reversed(image) for r, g, b, a in row)
    mask = bytes(((w + 31) // 32) * 4 * h)
    blob = header + pixels + mask
    entry = struct.pack('<BBBBHHII', w % 256, h % 256, 0, 0, hot_x, hot_y, len(blob), 22)
    return struct.pack('<HHH', 0, 2, 1) + entry + blob


def main():
    os.chdir(HERE)
    out = os.path.join('chatroom_', 'chatroom_ScreenShot')
    images = {
        'toolbar-bg.png': background(174, 30, (250, 252, 253), (226, 236, 243), (179, 210, 229)),
        'toolbar_child-bg.png': background(174, 30, (255, 255, 255), (238, 243, 247),
                                           (179, 210, 229)),
        'brush.png': icon(brush),
        'font.png': icon(font),
        'revoke.png': icon(revoke),
        'save.png': icon(save),
        'cancle.png': icon(cancel),
        'sure.png': icon(sure),
    }
    for name, image in images.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(png(image))
    cursor_folder = os.path.join(HERE, '..', '..', '..', '..', 'resources', 'cursor')
    os.makedirs(cursor_folder, exist_ok=True)
    with open(os.path.join(cursor_folder, 'arrow_rl.cur'), 'wb') as f:
        f.write(cur(cursor_image(), 1, 1))


if __name__ == '__main__':
    main()
