#!/usr/bin/env python3
"""Draws the home window's images and the window buttons of the login dialog (standard library
only, with the drawing helpers of ../login/make_images.py): the header buttons in their three
states, the two navigation buttons, the enter-room banner and its animation. Run it in this
folder."""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "login"))
from make_images import blank, blend, coverage, gif, png, segment_distance  # noqa: E402

WHITE = (255, 255, 255)
# Header button backgrounds by state: none, a light wash while hovered, a dark one while pressed.
STATES = {"normal": None, "hover": ((255, 255, 255), 0.22), "active": ((10, 40, 80), 0.35)}


def rounded_rect(w, h, r, inset=0.0):
    def inside(x, y):
        qx = max(abs(x - w / 2) - (w / 2 - inset - r), 0)
        qy = max(abs(y - h / 2) - (h / 2 - inset - r), 0)
        return math.hypot(qx, qy) <= r
    return inside


def wash(image, inside, rgb, strength):
    w, h = len(image[0]), len(image)
    alpha = coverage((w, h), inside)
    blend(image, [[int(a * strength) for a in row] for row in alpha], rgb)


def lines(segments, width):
    return lambda x, y: min(segment_distance(x, y, *s) for s in segments) <= width


def ring(cx, cy, r_in, r_out):
    return lambda x, y: r_in <= math.hypot(x - cx, y - cy) <= r_out


def gear(cx, cy):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if 2.6 <= d <= 5.6:
            return True
        tooth = (math.degrees(math.atan2(y - cy, x - cx)) % 45) < 20
        return tooth and 5.6 <= d <= 7.4
    return inside


def bubble(cx, cy):
    body = lambda x, y: 5.2 <= math.hypot((x - cx) / 1.25, y - cy) <= 6.6  # noqa: E731
    tail = lines([(cx - 4.5, cy + 4.5, cx - 6.5, cy + 8.5)], 0.8)
    dots = lambda x, y: any(math.hypot(x - (cx + dx), y - cy) <= 1.1 for dx in (-3.2, 0, 3.2))  # noqa: E731
    return lambda x, y: body(x, y) or tail(x, y) or dots(x, y)


def glyphs(cx, cy):
    """The header buttons' signs, centred at (cx, cy)."""
    return {
        "close": lines([(cx - 5, cy - 5, cx + 5, cy + 5), (cx + 5, cy - 5, cx - 5, cy + 5)], 1.1),
        "min": lines([(cx - 6, cy + 1, cx + 6, cy + 1)], 1.1),
        "setting": gear(cx, cy),
        "suggestion": bubble(cx, cy - 1),
        "upgrade": lines([(cx, cy + 6, cx, cy - 6), (cx, cy - 6, cx - 5, cy - 1),
                          (cx, cy - 6, cx + 5, cy - 1), (cx - 6, cy + 7.5, cx + 6, cy + 7.5)], 1.0),
    }


def header_button(w, h, glyph, state):
    image = blank(w, h)
    if STATES[state]:
        rgb, strength = STATES[state]
        wash(image, rounded_rect(w, h, 3, 1), rgb, strength)
    blend(image, coverage((w, h), glyph), WHITE)
    return image


def workbench_icon(cx, cy):
    """Four tiles."""
    def inside(x, y):
        for dx in (-7, 7):
            for dy in (-7, 7):
                if max(abs(x - cx - dx), abs(y - cy - dy)) <= 5.2:
                    return True
        return False
    return inside


def person_icon(cx, cy):
    head = lambda x, y: math.hypot(x - cx, y - cy + 6) <= 6  # noqa: E731
    shoulders = lambda x, y: y >= cy + 3 and math.hypot((x - cx) / 1.3, y - cy - 13) <= 10  # noqa: E731
    return lambda x, y: head(x, y) or (shoulders(x, y) and y <= cy + 13)


def navigation_button(icon, hover):
    """84 x 82: the icon above, room below for the button's text that Qt draws."""
    w, h = 84, 82
    image = blank(w, h)
    if hover:
        wash(image, rounded_rect(w, h, 6, 2), WHITE, 0.20)
    blend(image, coverage((w, h), icon(w / 2, 30)), WHITE)
    return image


BANNER = {"normal": (40, 120, 190), "hover": (60, 150, 220), "active": (20, 90, 150)}


def banner(rgb):
    w, h = 195, 44
    image = blank(w, h)
    blend(image, coverage((w, h), rounded_rect(w, h, 5)), rgb)
    wash(image, lambda x, y: y < h / 2 and rounded_rect(w, h, 5, 1)(x, y), WHITE, 0.10)
    return image


def door_frames(w=33, h=42, count=8):
    """A door with an arrow that walks into it."""
    frames = []
    door = lambda x, y: (9 <= x <= 25 and 9 <= y <= 33) and not (11 <= x <= 23 and 11 <= y <= 33)  # noqa: E731
    for i in range(count):
        image = blank(w, h)
        blend(image, coverage((w, h), door), WHITE)
        shift = 8 * i / count
        ax = 2 + shift
        arrow = lines([(ax, 22, ax + 11, 22), (ax + 11, 22, ax + 7, 18), (ax + 11, 22, ax + 7, 26)], 1.0)
        shade = 0.55 + 0.45 * math.sin(math.pi * i / count)
        blend(image, coverage((w, h), arrow), tuple(int(255 - (255 - c) * shade) for c in (255, 214, 90)))
        frames.append(image)
    return frames


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    for state in STATES:
        for name, glyph in glyphs(15, 15).items():
            write("%s-%s.png" % (name, state), png(header_button(30, 30, glyph, state)))
        # The login dialog's window buttons: 29 x 22.
        small = glyphs(14.5, 11)
        for name in ("close", "min"):
            write("../login/%s-%s.png" % (name, state),
                  png(header_button(29, 22, small[name], state)))
    for name, icon in (("workbench", workbench_icon), ("myvelmar", person_icon)):
        write("%s-normal.png" % name, png(navigation_button(icon, False)))
        write("%s-hover.png" % name, png(navigation_button(icon, True)))
    for state, rgb in BANNER.items():
        write("enterChatroom-%s.png" % state, png(banner(rgb)))
    write("enter-room.gif", gif(door_frames(), delay_cs=12))


if __name__ == "__main__":
    main()
