#!/usr/bin/env python3
"""Draws the chat panel's images (standard library only): the emoticons emoticon/N.gif and the
panel's buttons and marks in chatroom_/chatroom_chat/. Run it in this folder. The drawing
helpers (coverage, PNG and GIF writers) are the login dialog's."""

import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'Resources', 'login'))
from make_images import blank, blend, coverage, gif, png, segment_distance  # noqa: E402

EMOTICONS = 135
BLUE = (63, 134, 178)
GREY = (110, 118, 128)

# 5 x 7 glyphs of the few letters the images carry.
GLYPHS = {
    'A': ['01110', '10001', '10001', '11111', '10001', '10001', '10001'],
    'B': ['11110', '10001', '10001', '11110', '10001', '10001', '11110'],
    'C': ['01111', '10000', '10000', '10000', '10000', '10000', '01111'],
    'E': ['11111', '10000', '10000', '11110', '10000', '10000', '11111'],
    'I': ['01110', '00100', '00100', '00100', '00100', '00100', '01110'],
    'U': ['10001', '10001', '10001', '10001', '10001', '10001', '01110'],
    'e': ['00000', '00000', '01110', '10001', '11111', '10000', '01110'],
    'l': ['01100', '00100', '00100', '00100', '00100', '00100', '01110'],
    'n': ['00000', '00000', '10110', '11001', '10001', '10001', '10001'],
    'r': ['00000', '00000', '10110', '11001', '10000', '10000', '10000'],
    't': ['00100', '00100', '01110', '00100', '00100', '00100', '00011'],
    '+': ['00000', '00100', '00100', '11111', '00100', '00100', '00000'],
    '!': ['00100', '00100', '00100', '00100', '00100', '00000', '00100'],
    ' ': ['00000'] * 7,
}


def text(image, x0, y0, word, rgb, scale=1, slant=0.0):
    for i, ch in enumerate(word):
        rows = GLYPHS[ch]
        for gy, row in enumerate(rows):
            for gx, bit in enumerate(row):
                if bit != '1':
                    continue
                shift = int(round(slant * (6 - gy)))
                for sy in range(scale):
                    for sx in range(scale):
                        x = x0 + (i * 6 + gx) * scale + sx + shift
                        y = y0 + gy * scale + sy
                        if 0 <= y < len(image) and 0 <= x < len(image[0]):
                            image[y][x] = rgb + (255,)


def disc(image, cx, cy, r, rgb):
    size = (len(image[0]), len(image))
    blend(image, coverage(size, lambda x, y: math.hypot(x - cx, y - cy) <= r), rgb)


def stroke(image, points, width, rgb):
    size = (len(image[0]), len(image))
    segments = list(zip(points, points[1:]))
    blend(image, coverage(size, lambda x, y: min(
        segment_distance(x, y, a[0], a[1], b[0], b[1]) for a, b in segments) <= width), rgb)


def emoticon(n):
    """24 x 24 faces: the face colour, the eyes and the mouth vary with n."""
    image = blank(24, 24)
    hues = [(255, 204, 64), (255, 176, 80), (250, 222, 110), (255, 150, 120), (150, 210, 255),
            (170, 230, 140), (240, 170, 220)]
    face = hues[n % len(hues)]
    disc(image, 12, 12, 10.5, (200, 140, 30))
    disc(image, 12, 12, 9.5, face)
    eyes = (n // len(hues)) % 4
    dark = (60, 40, 20)
    if eyes == 0:
        disc(image, 8.5, 9.5, 1.4, dark)
        disc(image, 15.5, 9.5, 1.4, dark)
    elif eyes == 1:
        stroke(image, [(7, 10), (8.5, 8.5), (10, 10)], 0.7, dark)
        stroke(image, [(14, 10), (15.5, 8.5), (17, 10)], 0.7, dark)
    elif eyes == 2:
        stroke(image, [(7, 9.5), (10, 9.5)], 0.7, dark)
        disc(image, 15.5, 9.5, 1.4, dark)
    else:
        stroke(image, [(7, 8), (10, 10)], 0.7, dark)
        stroke(image, [(17, 8), (14, 10)], 0.7, dark)
    mouth = (n // (len(hues) * 4)) % 5
    if mouth == 0:
        stroke(image, [(7.5, 14), (10, 16.5), (14, 16.5), (16.5, 14)], 0.8, dark)
    elif mouth == 1:
        stroke(image, [(8, 17), (10, 15), (14, 15), (16, 17)], 0.8, dark)
    elif mouth == 2:
        disc(image, 12, 15.5, 2.2, dark)
    elif mouth == 3:
        stroke(image, [(8.5, 15.5), (15.5, 15.5)], 0.8, dark)
    else:
        stroke(image, [(8, 15), (10, 16.5), (12, 15), (14, 16.5), (16, 15)], 0.7, dark)
    return image


def send_row(word, selected):
    image = blank(148, 29)
    blend(image, coverage((148, 29), lambda x, y: True), (255, 255, 255))
    if selected:
        blend(image, coverage((148, 29), lambda x, y: True), (214, 232, 243))
        stroke(image, [(9, 15), (12, 18.5), (18, 10)], 1.1, BLUE)
    text(image, 26, 11, word, (50, 60, 70))
    return image


def button(draw):
    image = blank(24, 24)
    draw(image)
    return image


def main():
    os.chdir(HERE)
    for n in range(EMOTICONS):
        with open(os.path.join('emoticon', '%d.gif' % n), 'wb') as f:
            f.write(gif([emoticon(n)]))
    out = os.path.join('chatroom_', 'chatroom_chat')
    images = {
        'enter-send.png': send_row('Enter', False),
        'enter-send-selected.png': send_row('Enter', True),
        'ctrl-send.png': send_row('Ctrl+Enter', False),
        'ctrl-send-selected.png': send_row('Ctrl+Enter', True),
    }
    drop = blank(9, 6)
    blend(drop, coverage((9, 6), lambda x, y: y >= 0.5 and abs(x - 4.5) <= 4 - (y - 0.5) * 0.8),
          GREY)
    images['drop-down.png'] = drop
    menu = blank(12, 8)
    blend(menu, coverage((12, 8), lambda x, y: y >= 1.5 and abs(x - 6) <= 5 - (y - 1.5)),
          (255, 255, 255))
    images['send-menu.png'] = menu
    mark = blank(12, 12)
    disc(mark, 6, 6, 5.5, (255, 100, 79))
    text(mark, 4, 2, '!', (255, 255, 255))
    images['system.png'] = mark
    overflow = blank(200, 20)
    disc(overflow, 10, 10, 8, (255, 100, 79))
    text(overflow, 8, 6, '!', (255, 255, 255))
    blend(overflow, coverage((200, 20), lambda x, y: 22 <= x <= 196 and 8 <= y <= 12),
          (255, 180, 170))
    images['msgOverflow.png'] = overflow
    images['emoticon.png'] = emoticon(0)
    images['screenshot.png'] = button(lambda im: (
        stroke(im, [(6, 3), (6, 18), (21, 18)], 1.0, GREY),
        stroke(im, [(3, 6), (18, 6), (18, 21)], 1.0, GREY)))
    images['font.png'] = button(lambda im: text(im, 5, 5, 'A', BLUE, scale=2))
    images['font-color.png'] = button(lambda im: (
        text(im, 6, 2, 'A', GREY, scale=2),
        blend(im, coverage((24, 24), lambda x, y: 4 <= x <= 19 and 18 <= y <= 21),
              (220, 60, 60))))
    images['font-bold.png'] = button(lambda im: (text(im, 6, 4, 'B', GREY, scale=2),
                                                 text(im, 7, 4, 'B', GREY, scale=2)))
    images['font-italic.png'] = button(lambda im: text(im, 5, 4, 'I', GREY, scale=2, slant=0.6))
    images['font-underline.png'] = button(lambda im: (
        text(im, 6, 2, 'U', GREY, scale=2),
        blend(im, coverage((24, 24), lambda x, y: 5 <= x <= 18 and 19 <= y <= 20.5), GREY)))
    for name, image in images.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(png(image))


if __name__ == '__main__':
    main()
