#!/usr/bin/env python3
"""Draws the uninstaller's images (standard library only, with the drawing helpers of
src/ui/Resources/login/make_images.py): the window background, the close button and the exit
button in their three states, and the success mark. Run it in this folder."""

import importlib.util
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
UI_RESOURCES = os.path.join(HERE, "..", "..", "..", "src", "ui", "Resources")
sys.path.insert(0, os.path.join(UI_RESOURCES, "login"))
from make_images import blank, blend, coverage, png, segment_distance  # noqa: E402

_home = importlib.util.spec_from_file_location("home_images", os.path.join(UI_RESOURCES, "home", "make_images.py"))
home_images = importlib.util.module_from_spec(_home)
_home.loader.exec_module(home_images)
rounded = home_images.rounded_rect

BLUE = (47, 111, 179)
WHITE = (255, 255, 255)


def background(w=540, h=341, header=56):
    """A white card with a blue title band and a thin grey frame."""
    image = blank(w, h)
    blend(image, coverage((w, h), rounded(w, h, 6)), (200, 206, 214))
    blend(image, coverage((w, h), rounded(w, h, 5, 1)), WHITE)
    band = rounded(w, h, 5, 1)
    blend(image, coverage((w, h), lambda x, y: y < header and band(x, y)), BLUE)
    return image


def close_button(state, size=30):
    image = blank(size, size)
    if state != "normal":
        disc = (224, 82, 82) if state == "hover" else (170, 50, 50)
        blend(image, coverage((size, size), lambda x, y: math.hypot(x - 15, y - 15) <= 12), disc)
    cross = lambda x, y: min(segment_distance(x, y, 10, 10, 20, 20),
                             segment_distance(x, y, 20, 10, 10, 20)) <= 1.4
    blend(image, coverage((size, size), cross), WHITE)
    return image


def exit_button(state, w=80, h=34):
    fill = {"normal": (244, 246, 249), "hover": (228, 236, 246), "active": (205, 218, 235)}[state]
    image = blank(w, h)
    blend(image, coverage((w, h), rounded(w, h, 4)), (180, 188, 200))
    blend(image, coverage((w, h), rounded(w, h, 3, 1)), fill)
    return image


def success_mark(size=25):
    image = blank(size, size)
    blend(image, coverage((size, size), lambda x, y: math.hypot(x - 12.5, y - 12.5) <= 12), (77, 177, 23))
    tick = lambda x, y: min(segment_distance(x, y, 6.5, 13, 11, 17.5),
                            segment_distance(x, y, 11, 17.5, 18.5, 8)) <= 1.6
    blend(image, coverage((size, size), tick), WHITE)
    return image


def write(path, image):
    with open(os.path.join(HERE, path), "wb") as f:
        f.write(png(image))


def main():
    write("main/main-bg.png", background())
    for state in ("normal", "hover", "active"):
        write("install/close-%s.png" % state, close_button(state))
    # The normal exit button's file is named "calcle-normal.png", as the window's style names it.
    write("install/calcle-normal.png", exit_button("normal"))
    write("install/cancle-hover.png", exit_button("hover"))
    write("install/cancle-active.png", exit_button("active"))
    write("install/successed.png", success_mark())


if __name__ == "__main__":
    main()
