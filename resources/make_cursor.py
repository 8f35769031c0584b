#!/usr/bin/env python3
"""Draws arrow_rl.cur (standard library only, with the drawing helpers of
src/ui/Resources/login/make_images.py): a 32 x 32 left-right arrow, black with a white rim,
its hot spot in the middle. Run it in this folder."""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "src", "ui", "Resources", "login"))
from make_images import blank, blend, coverage, segment_distance  # noqa: E402

SIZE = 32
HOT = (16, 16)


def arrow_distance(x, y):
    """Distance to the arrow's strokes: a shaft and two heads."""
    strokes = [(5, 16, 27, 16),
               (5, 16, 11, 10), (5, 16, 11, 22),
               (27, 16, 21, 10), (27, 16, 21, 22)]
    return min(segment_distance(x, y, *s) for s in strokes)


def cursor_image():
    image = blank(SIZE, SIZE)
    blend(image, coverage((SIZE, SIZE), lambda x, y: arrow_distance(x, y) <= 2.6), (255, 255, 255))
    blend(image, coverage((SIZE, SIZE), lambda x, y: arrow_distance(x, y) <= 1.2), (0, 0, 0))
    return image


def cur(image, hotspot):
    """A CUR file with one 32-bit BMP entry (and its AND mask)."""
    h, w = len(image), len(image[0])
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(image) for r, g, b, a in row)
    mask = bytes(((w + 31) // 32) * 4 * h)
    blob = header + pixels + mask
    entry = struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, hotspot[0], hotspot[1], len(blob), 22)
    return struct.pack("<HHH", 0, 2, 1) + entry + blob


if __name__ == "__main__":
    with open(os.path.join(HERE, "arrow_rl.cur"), "wb") as f:
        f.write(cur(cursor_image(), HOT))
