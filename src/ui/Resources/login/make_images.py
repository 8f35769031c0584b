#!/usr/bin/env python3
"""Draws the login dialog's images (standard library only): the delete button of a remembered
name in its three states, the busy animation and the program icon, also as the 48 px picture
that the menu entries show. Run it in this folder."""

import math
import struct
import zlib

SCALE = 4  # supersampling for smooth edges


def coverage(size, inside):
    """An alpha map (0..255) of a shape given as inside(x, y) in pixel units."""
    w, h = size
    alpha = []
    for y in range(h):
        row = []
        for x in range(w):
            hits = 0
            for sy in range(SCALE):
                for sx in range(SCALE):
                    if inside(x + (sx + 0.5) / SCALE, y + (sy + 0.5) / SCALE):
                        hits += 1
            row.append(255 * hits // (SCALE * SCALE))
        alpha.append(row)
    return alpha


def blend(image, alpha, rgb):
    for y, row in enumerate(alpha):
        for x, a in enumerate(row):
            if not a:
                continue
            r, g, b, old = image[y][x]
            f = a / 255.0
            out = a + old * (1 - f)
            mix = [int(c * f + oc * (1 - f)) for c, oc in zip(rgb, (r, g, b))] if old else list(rgb)
            image[y][x] = (mix[0], mix[1], mix[2], int(out))


def blank(w, h):
    return [[(0, 0, 0, 0)] * w for _ in range(h)]


def png(image):
    h, w = len(image), len(image[0])

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))

    rows = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in image)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def delete_button(disc, cross):
    """15 x 15: a round button with a cross."""
    image = blank(15, 15)
    c = 7.5
    blend(image, coverage((15, 15), lambda x, y: math.hypot(x - c, y - c) <= 7.0), disc)
    arms = lambda x, y: min(segment_distance(x, y, 4.5, 4.5, 10.5, 10.5),
                            segment_distance(x, y, 10.5, 4.5, 4.5, 10.5)) <= 0.9
    blend(image, coverage((15, 15), arms), cross)
    return image


def spinner_frames(w=138, h=51, dots=8, radius=16):
    """Eight dots on a ring; the bright one moves round."""
    frames = []
    cx, cy = w / 2, h / 2
    for frame in range(dots):
        image = blank(w, h)
        for i in range(dots):
            angle = 2 * math.pi * i / dots
            x, y = cx + radius * math.cos(angle), cy + radius * math.sin(angle)
            age = (frame - i) % dots
            shade = max(0.25, 1.0 - age / dots)
            rgb = tuple(int(255 - (255 - c) * shade) for c in (58, 127, 200))
            blend(image, coverage((w, h), lambda px, py, x=x, y=y: math.hypot(px - x, py - y) <= 3.6),
                  rgb)
        frames.append(image)
    return frames


def gif(frames, delay_cs=10):
    """An animated GIF with a 128-entry palette and one transparent entry. The LZW stream sends
    a clear code often enough that every code keeps the same width (no compression needed)."""
    palette = [(255, 255, 255)]  # entry 0: transparent
    index = {}
    indexed = []
    for image in frames:
        rows = []
        for row in image:
            out = []
            for r, g, b, a in row:
                if a < 128:
                    out.append(0)
                    continue
                key = (r >> 3, g >> 3, b >> 3)
                if key not in index:
                    if len(palette) < 128:
                        index[key] = len(palette)
                        palette.append((r, g, b))
                    else:
                        index[key] = min(range(1, 128), key=lambda i: sum(
                            (p - q) ** 2 for p, q in zip(palette[i], (r, g, b))))
                out.append(index[key])
            rows.append(out)
        indexed.append(rows)
    palette += [(0, 0, 0)] * (128 - len(palette))
    w, h = len(frames[0][0]), len(frames[0])
    min_code = 7
    clear, end = 1 << min_code, (1 << min_code) + 1

    def lzw(pixels):
        bits, nbits, out = 0, 0, bytearray()
        width = min_code + 1

        def put(code):
            nonlocal bits, nbits
            bits |= code << nbits
            nbits += width
            while nbits >= 8:
                out.append(bits & 0xff)
                bits >>= 8
                nbits -= 8

        put(clear)
        run = 0
        for p in pixels:
            put(p)
            run += 1
            if run == 120:  # before the table would need a wider code
                put(clear)
                run = 0
        put(end)
        if nbits:
            out.append(bits & 0xff)
        blocks = bytearray([min_code])
        for i in range(0, len(out), 255):
            part = out[i:i + 255]
            blocks += bytes([len(part)]) + part
        return bytes(blocks + b"\x00")

    data = bytearray(b"GIF89a" + struct.pack("<HHBBB", w, h, 0xF6, 0, 0))
    data += bytes(c for rgb in palette for c in rgb)
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for rows in indexed:
        data += b"\x21\xF9\x04" + struct.pack("<BHBB", 0x09, delay_cs, 0, 0)
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, w, h, 0)
        data += lzw([p for row in rows for p in row])
    data += b"\x3B"
    return bytes(data)


def icon_image(size):
    """The program icon: a blue rounded square with a white "V"."""
    image = blank(size, size)
    s = size / 32.0
    r = 6 * s

    def rounded(x, y):
        qx = max(abs(x - size / 2) - (size / 2 - r), 0)
        qy = max(abs(y - size / 2) - (size / 2 - r), 0)
        return math.hypot(qx, qy) <= r

    blend(image, coverage((size, size), rounded), (47, 111, 179))
    vee = lambda x, y: min(segment_distance(x, y, 9 * s, 9 * s, 16 * s, 24 * s),
                           segment_distance(x, y, 23 * s, 9 * s, 16 * s, 24 * s)) <= 2.2 * s
    blend(image, coverage((size, size), vee), (255, 255, 255))
    return image


def ico(images):
    """An ICO file of 32-bit BMP entries (with their AND masks)."""
    entries, blobs = [], []
    offset = 6 + 16 * len(images)
    for image in images:
        h, w = len(image), len(image[0])
        header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, 0, 0, 0, 0, 0)
        pixels = b"".join(bytes((b, g, r, a)) for row in reversed(image) for r, g, b, a in row)
        mask_row = ((w + 31) // 32) * 4
        mask = bytes(mask_row * h)
        blob = header + pixels + mask
        entries.append(struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(images)) + b"".join(entries) + b"".join(blobs)


def main():
    states = {"normal": ((200, 206, 214), (90, 98, 110)),
              "hover": ((224, 82, 82), (255, 255, 255)),
              "active": ((176, 48, 48), (255, 255, 255))}
    for state, (disc, cross) in states.items():
        with open("deleteNumber-%s.png" % state, "wb") as f:
            f.write(png(delete_button(disc, cross)))
    with open("login_movie.gif", "wb") as f:
        f.write(gif(spinner_frames()))
    with open("../velmar.ico", "wb") as f:
        f.write(ico([icon_image(16), icon_image(32)]))
    with open("../velmar-48.png", "wb") as f:
        f.write(png(icon_image(48)))


if __name__ == "__main__":
    main()
