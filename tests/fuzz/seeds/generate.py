#!/usr/bin/env python3
"""Writes the starting corpus of every fuzz target: tests/fuzz/seeds/<target>/<name>.

    python3 tests/fuzz/seeds/generate.py

Each seed is a small, well-formed input of its target that reaches one part of what the
target reads (a message type, an encoding, a subencoding, a security type), so that even a
run of seconds starts past the handshakes and inside every message. scripts/test.sh --fuzz
hands the folder of each target to it as corpus input. The files are committed; run this
again after changing it and commit what it writes (the output is deterministic).
"""

import os
import shutil
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def u8(v):
    return struct.pack('>B', v & 0xFF)


def u16(v):
    return struct.pack('>H', v & 0xFFFF)


def u32(v):
    return struct.pack('>I', v & 0xFFFFFFFF)


def s32(v):
    return struct.pack('>i', v)


# An 8x8 RGB gradient, baseline JPEG at quality 50 (libjpeg's standard tables).
JPEG_8X8 = bytes.fromhex(
    'ffd8ffe000104a46494600010100000100010000ffdb004300100b0c0e0c0a100e0d0e1211101318281a18'
    '1616183123251d283a333d3c3933383740485c4e404457453738506d51575f626768673e4d71797064785c'
    '656763ffdb0043011112121815182f1a1a2f63423842636363636363636363636363636363636363636363'
    '6363636363636363636363636363636363636363636363636363636363ffc0001108000800080301220002'
    '1101031101ffc4001f0000010501010101010100000000000000000102030405060708090a0bffc400b510'
    '0002010303020403050504040000017d01020300041105122131410613516107227114328191a1082342b1'
    'c11552d1f02433627282090a161718191a25262728292a3435363738393a434445464748494a5354555657'
    '58595a636465666768696a737475767778797a838485868788898a92939495969798999aa2a3a4a5a6a7a8'
    'a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4'
    'f5f6f7f8f9faffc4001f0100030101010101010101010000000000000102030405060708090a0bffc400b5'
    '1100020102040403040705040400010277000102031104052131061241510761711322328108144291a1b1'
    'c109233352f0156272d10a162434e125f11718191a262728292a35363738393a434445464748494a535455'
    '565758595a636465666768696a737475767778797a82838485868788898a92939495969798999aa2a3a4a5'
    'a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8e9eaf2f3'
    'f4f5f6f7f8f9faffda000c03010002110311003f00834fd0ba7c94514573d5c4d4e6dcbc062eafb15a9fff'
    'd9')

# ---------------------------------------------------------------------------------------
# Pixel formats (the 16-byte form of ServerInit and SetPixelFormat).


def pixel_format(bpp, depth, big, true_colour, maxes, shifts):
    return (u8(bpp) + u8(depth) + u8(big) + u8(true_colour) + u16(maxes[0]) + u16(maxes[1]) +
            u16(maxes[2]) + u8(shifts[0]) + u8(shifts[1]) + u8(shifts[2]) + b'\0\0\0')


PF32 = pixel_format(32, 24, 0, 1, (255, 255, 255), (16, 8, 0))
PF16_BIG = pixel_format(16, 16, 1, 1, (31, 63, 31), (11, 5, 0))
PF8 = pixel_format(8, 8, 0, 1, (7, 7, 3), (0, 3, 6))
PF8_MAP = pixel_format(8, 8, 0, 0, (0, 0, 0), (0, 0, 0))


def capability(code, vendor, name):
    return u32(code) + vendor.encode().ljust(4, b'\0') + name.encode().ljust(8, b'\0')


# ---------------------------------------------------------------------------------------
# Server to viewer: rfb_viewer_core_fuzzer. The frame buffer is 32x32, 32 bits per pixel.

W = H = 32


def server_init(width=W, height=H, pf=PF32, name=b'desk'):
    return u16(width) + u16(height) + pf + u32(len(name)) + name


def handshake_33():
    return b'RFB 003.003\n' + u32(1) + server_init()


def handshake_37():
    return b'RFB 003.007\n' + u8(1) + u8(1) + server_init()


def handshake_38():
    return b'RFB 003.008\n' + u8(2) + u8(1) + u8(2) + u32(0) + server_init()


def handshake_38_tight():
    caps_server = [capability(150, 'TGHT', 'FTS_LSDT')]
    caps_client = [capability(152, 'TGHT', 'VD_FREEZ')]
    caps_enc = [capability(1, 'STDV', 'COPYRECT'), capability(5, 'STDV', 'HEXTILE_'),
                capability(7, 'TGHT', 'TIGHT___'), capability(-239, 'TGHT', 'RCHCURSR')]
    return (b'RFB 003.008\n' + u8(2) + u8(1) + u8(16) +
            u32(1) + capability(0, 'TGHT', 'NOTUNNEL') +
            u32(0) + u32(0) +
            server_init() + u16(len(caps_server)) + u16(len(caps_client)) + u16(len(caps_enc)) +
            u16(0) + b''.join(caps_server + caps_client + caps_enc))


def rect(x, y, w, h, encoding):
    return u16(x) + u16(y) + u16(w) + u16(h) + s32(encoding)


def update(*rects):
    return u8(0) + u8(0) + u16(len(rects)) + b''.join(rects)


def pixels32(count, seed=1):
    out = b''
    for i in range(count):
        out += struct.pack('<I', (i * 2654435761 + seed) & 0x00FFFFFF)
    return out


def tight_compact(n):
    out = bytearray()
    out.append((n & 0x7F) | (0x80 if n > 0x7F else 0))
    if n > 0x7F:
        out.append(((n >> 7) & 0x7F) | (0x80 if n > 0x3FFF else 0))
        if n > 0x3FFF:
            out.append((n >> 14) & 0xFF)
    return bytes(out)


class Deflater:
    """One zlib stream of a connection: each block ends with a sync flush, never the end."""

    def __init__(self):
        self.stream = zlib.compressobj()

    def __call__(self, raw):
        return self.stream.compress(raw) + self.stream.flush(zlib.Z_SYNC_FLUSH)


def tight_data(raw, stream):
    """Tight's data: short blocks as they are, longer ones deflated with a compact length."""
    if len(raw) < 12:
        return raw
    packed = stream(raw)
    return tight_compact(len(packed)) + packed


def tight_pixels(count, seed=1):
    """Three-byte pixels (depth 24 in a 32-bit format)."""
    return b''.join(bytes(((i * 37 + seed) & 0xFF, (i * 11) & 0xFF, (i * 5 + seed) & 0xFF))
                    for i in range(count))


def hextile_tiles(w, h):
    """One tile of each kind, in the order the decoder walks them."""
    tiles = []
    n = 0
    for ty in range(0, h, 16):
        for tx in range(0, w, 16):
            tw = min(16, w - tx)
            th = min(16, h - ty)
            kind = n % 4
            if kind == 0:
                tiles.append(u8(1) + pixels32(tw * th, n))
            elif kind == 1:
                tiles.append(u8(2) + pixels32(1, n))
            elif kind == 2:
                tiles.append(u8(2 | 4 | 8) + pixels32(1, 5) + pixels32(1, 9) + u8(2) +
                             u8(0x00) + u8(0x33) + u8(0x45) + u8(0x11))
            else:
                tiles.append(u8(8 | 16) + u8(2) + pixels32(1, 3) + u8(0x12) + u8(0x21) +
                             pixels32(1, 4) + u8(0x56) + u8(0x00))
            n += 1
    return b''.join(tiles)


def zrle_tile_stream(w, h):
    """ZRLE tiles (64x64) of the rectangle, one subencoding after another, deflated."""
    subs = [0, 1, 2, 5, 16, 128, 130]
    out = b''
    n = 0

    def cpixel(i):
        return bytes(((i * 40) & 0xFF, (i * 90) & 0xFF, (i * 13) & 0xFF))
    for ty in range(0, h, 64):
        for tx in range(0, w, 64):
            tw = min(64, w - tx)
            th = min(64, h - ty)
            sub = subs[n % len(subs)]
            count = tw * th
            if sub == 0:
                out += u8(0) + b''.join(cpixel(i) for i in range(count))
            elif sub == 1:
                out += u8(1) + cpixel(7)
            elif 2 <= sub <= 16:
                bits = 1 if sub == 2 else (2 if sub <= 4 else 4)
                row = (tw * bits + 7) // 8
                out += u8(sub) + b''.join(cpixel(i) for i in range(sub))
                out += bytes((i * 0x5B) & 0xFF for i in range(row * th))
            elif sub == 128:
                left = count
                while left > 0:
                    run = min(left, 300)
                    out += cpixel(left)
                    r = run - 1
                    out += b'\xff' * (r // 255) + u8(r % 255)
                    left -= run
            else:
                size = sub - 128
                out += u8(sub) + b''.join(cpixel(i) for i in range(size))
                left = count
                i = 0
                while left > 0:
                    if i % 2:
                        out += u8(1)
                        left -= 1
                    else:
                        run = min(left, 20)
                        out += u8(0x80) + u8(run - 1)
                        left -= run
                    i += 1
            n += 1
    return out


def zrle_payload(w, h, stream=None):
    packed = (stream or Deflater())(zrle_tile_stream(w, h))
    return u32(len(packed)) + packed


def viewer_core_seeds():
    s = {}
    all_kinds = update(
        rect(0, 0, 4, 4, 0) + pixels32(16),
        rect(8, 8, 4, 4, 1) + u16(0) + u16(0),
        rect(0, 4, 8, 8, 2) + u32(2) + pixels32(1) + pixels32(1, 5) + u16(1) + u16(1) + u16(2) +
        u16(2) + pixels32(1, 7) + u16(4) + u16(4) + u16(3) + u16(3),
        rect(0, 0, 32, 32, 5) + hextile_tiles(32, 32),
        rect(0, 0, 32, 32, 16) + zrle_payload(32, 32),
        rect(0, 0, 0, 0, -224))
    s['v38-update-all-encodings'] = handshake_38() + all_kinds
    s['v33-raw-bell-cut'] = (handshake_33() + update(rect(0, 0, W, H, 0) + pixels32(W * H)) +
                             u8(2) + u8(3) + b'\0\0\0' + u32(5) + b'hello')
    s['v37-colour-map-cut-utf8'] = (handshake_37() + u8(1) + u8(0) + u16(0) + u16(3) +
                                    b'\x12\x34' * 9 + u8(3) + b'\0\0\0' +
                                    u32(len('grüße'.encode())) + 'grüße'.encode())
    z = [Deflater() for _ in range(4)]
    tight_rects = [
        # Fill, basic copy (deflated), palette of two (bits), palette of five, gradient, JPEG.
        rect(0, 0, 8, 8, 7) + s32(0) + u8(0x80) + tight_pixels(1),
        rect(8, 0, 8, 8, 7) + s32(1) + u8(0x00) + tight_data(tight_pixels(64), z[0]),
        rect(16, 0, 8, 8, 7) + s32(2) + u8(0x40 | 0x10) + u8(1) + u8(1) + tight_pixels(2, 3) +
        tight_data(bytes((i * 0x35) & 0xFF for i in range(8)), z[1]),
        rect(24, 0, 8, 8, 7) + s32(-1) + u8(0x40 | 0x20) + u8(1) + u8(4) + tight_pixels(5, 9) +
        tight_data(bytes(i % 5 for i in range(64)), z[2]),
        rect(0, 8, 8, 8, 7) + s32(3) + u8(0x40 | 0x30) + u8(2) +
        tight_data(tight_pixels(64, 4), z[3]),
        rect(8, 8, 8, 8, 7) + s32(4) + u8(0x90) + tight_compact(len(JPEG_8X8)) + JPEG_8X8,
        # A cached image back at another place, then the reset of streams 0 and 1.
        rect(16, 16, 8, 8, 100) + s32(1),
        rect(24, 24, 8, 8, 7) + s32(5) + u8(0x03) +
        tight_data(tight_pixels(64, 2), Deflater()),
    ]
    s['v38-tight-security-tight-all'] = handshake_38_tight() + update(*tight_rects)
    cursor = rect(2, 3, 8, 8, -239) + pixels32(64) + b'\x3c' * 8
    s['v38-pseudo-encodings'] = handshake_38() + update(
        cursor, rect(10, 12, 0, 0, -232), rect(0, 0, 40, 24, -223),
        rect(0, 0, 40, 24, 0) + pixels32(40 * 24))
    s['v38-name-long-cut-too-long'] = (
        b'RFB 003.008\n' + u8(1) + u8(1) + u32(0) + server_init(16, 8, PF32, b'x' * 300) +
        u8(3) + b'\0\0\0' + u32(5 << 20))
    s['v38-16bit-big-endian'] = (
        b'RFB 003.008\n' + u8(1) + u8(1) + u32(0) + server_init(W, H, PF16_BIG) +
        update(rect(0, 0, 4, 4, 0) + b'\x12\x34' * 16,
               rect(0, 0, 16, 16, 5) + u8(2 | 8) + b'\x55\xaa' + u8(1) + u8(0x00) + u8(0x77)))
    s['v38-8bit'] = (
        b'RFB 003.008\n' + u8(1) + u8(1) + u32(0) + server_init(W, H, PF8) +
        update(rect(0, 0, 32, 32, 16) + zlib_zrle_8bit()))
    s['v38-auth-refused'] = (b'RFB 003.008\n' + u8(1) + u8(1) + u32(1) + u32(6) + b'denied')
    s['v38-no-types'] = b'RFB 003.008\n' + u8(0) + u32(4) + b'busy'
    return s


def zlib_zrle_8bit():
    # One solid tile of an 8-bit format: the compact pixel is one byte.
    packed = Deflater()(u8(1) + u8(0x5A))
    return u32(len(packed)) + packed


# ---------------------------------------------------------------------------------------
# Viewer to server: rfb_server_messages_fuzzer. The top bit of the last byte chooses
# view-only, so every seed ends with a byte that says which.


def client_handshake(version=b'RFB 003.008\n', security=1):
    out = version
    if version >= b'RFB 003.007\n':  # 3.3 to 3.6 are served as 3.3: no choice of security
        out += u8(security)
    return out + u8(1)  # ClientInit: shared


def set_pixel_format(pf):
    return u8(0) + b'\0\0\0' + pf


def set_encodings(*codes):
    return u8(2) + u8(0) + u16(len(codes)) + b''.join(s32(c) for c in codes)


def update_request(incremental, x=0, y=0, w=32, h=24):
    return u8(3) + u8(incremental) + u16(x) + u16(y) + u16(w) + u16(h)


def key(down, sym):
    return u8(4) + u8(down) + u16(0) + u32(sym)


def pointer(mask, x, y):
    return u8(5) + u8(mask) + u16(x) + u16(y)


def cut_text(text):
    return u8(6) + b'\0\0\0' + u32(len(text)) + text


def video_freeze(flag):
    return u8(152) + u8(flag)


def server_seeds():
    s = {}
    rounds = update_request(0) + update_request(1) * 6
    tight = set_encodings(7, -256 + 6, -32 + 5, -239, -232, -223, 1, -224)
    s['tight-cursor-video'] = (client_handshake(security=16) + tight + rounds +
                               video_freeze(1) + update_request(1) + video_freeze(0) + u8(0))
    s['zrle-16bit-big-endian'] = (client_handshake() + set_pixel_format(PF16_BIG) +
                                  set_encodings(16, -223) + rounds + u8(0))
    s['hextile-8bit-colour-map'] = (client_handshake() + set_pixel_format(PF8_MAP) +
                                    set_encodings(5, 1) + rounds + u8(0))
    s['rre-8bit'] = (client_handshake() + set_pixel_format(PF8) + set_encodings(2, -232) +
                     rounds + u8(0))
    s['raw-32bit-no-desktop-size'] = (client_handshake(b'RFB 003.007\n') +
                                      set_pixel_format(PF32) + set_encodings(0) +
                                      update_request(0, 8, 8, 16, 16) + rounds + u8(0))
    s['input-and-clipboard'] = (client_handshake(b'RFB 003.003\n') + key(1, 0x61) +
                                key(0, 0x61) + pointer(1, 10, 10) + pointer(0, 500, 500) +
                                cut_text('grüße'.encode()) + cut_text(b'') + u8(0))
    s['input-and-clipboard-view-only'] = (client_handshake() + pointer(4, 3, 3) +
                                          key(1, 0xFF0D) + cut_text(b'x' * 5000) + u8(0x80))
    s['tight-jpeg-quality-low'] = (client_handshake() + set_encodings(7, -32 + 1, -256 + 1, -223) +
                                   rounds + u8(0))
    s['request-beyond-desktop'] = (client_handshake() + update_request(0, 60, 40, 30000, 30000) +
                                   update_request(1, 65535, 65535, 65535, 65535) + u8(0))
    s['version-3-5'] = client_handshake(b'RFB 003.005\n') + update_request(0) + u8(0)
    return s


# ---------------------------------------------------------------------------------------
# The decoders: rfb_<name>_decoder_fuzzer. Byte 0 picks the pixel format (0: 8 bits 3-3-2,
# 1: 16 bits 5-6-5, 2: 32 bits depth 24, 3: 32 bits depth 32); then each rectangle is
# x, y, w, h (one byte each, reduced into the 80x80 frame buffer) and its payload.


def drect(x, y, w, h):
    return bytes((x, y, w, h))


def px(bpp, i=1):
    return bytes(((i * 37 + k * 11) & 0xFF) for k in range(bpp))


def decoder_seeds():
    out = {}
    for choice, bpp, label in ((0, 1, '8bit'), (1, 2, '16bit'), (2, 4, '32bit-depth24'),
                               (3, 4, '32bit-depth32')):
        out.setdefault('raw', {})[label] = (
            u8(choice) + drect(1, 2, 6, 5) + b''.join(px(bpp, i) for i in range(30)) +
            drect(70, 70, 10, 10) + b''.join(px(bpp, i) for i in range(100)))
        out.setdefault('copyrect', {})[label] = (
            u8(choice) + drect(10, 10, 20, 20) + u16(0) + u16(0) + drect(0, 0, 5, 5) + u16(75) +
            u16(75))
        out.setdefault('rre', {})[label] = (
            u8(choice) + drect(0, 0, 40, 40) + u32(2) + px(bpp, 1) + px(bpp, 2) + u16(1) + u16(1) +
            u16(10) + u16(10) + px(bpp, 3) + u16(20) + u16(20) + u16(30) + u16(30))
        tiles = (u8(1) + b''.join(px(bpp, i) for i in range(256)) +
                 u8(2) + px(bpp, 4) +
                 u8(2 | 4 | 8) + px(bpp, 5) + px(bpp, 6) + u8(2) + u8(0x00) + u8(0x33) +
                 u8(0x45) + u8(0x11) +
                 u8(8 | 16) + u8(1) + px(bpp, 7) + u8(0x12) + u8(0x21))
        out.setdefault('hextile', {})[label] = u8(choice) + drect(0, 0, 64, 16) + tiles
        tp = 3 if choice == 2 else bpp
        tpx = lambda i, tp=tp: px(tp, i)  # noqa: E731
        z = [Deflater() for _ in range(4)]
        tight = (drect(0, 0, 8, 8) + u8(0x80) + tpx(1) +
                 drect(8, 0, 8, 8) + u8(0x00) + tight_data(b''.join(tpx(i) for i in range(64)), z[0]) +
                 drect(16, 0, 8, 8) + u8(0x50) + u8(1) + u8(1) + tpx(2) + tpx(3) +
                 tight_data(bytes((i * 0x35) & 0xFF for i in range(8)), z[1]) +
                 drect(24, 0, 8, 8) + u8(0x60) + u8(1) + u8(3) + tpx(4) + tpx(5) + tpx(6) +
                 tpx(7) + tight_data(bytes(i % 4 for i in range(64)), z[2]) +
                 drect(0, 8, 8, 8) + u8(0x70) + u8(2) +
                 tight_data(b''.join(tpx(i) for i in range(64)), z[3]) +
                 drect(8, 8, 2, 2) + u8(0x0F) +
                 tight_data(b''.join(tpx(i) for i in range(4)), Deflater()))
        if bpp == 4:
            tight += drect(16, 8, 8, 8) + u8(0x90) + tight_compact(len(JPEG_8X8)) + JPEG_8X8
        out.setdefault('tight', {})[label] = u8(choice) + tight
        if choice == 0:
            # A solid tile of 8-bit compact pixels.
            packed = Deflater()(u8(1) + u8(0x5A))
            out.setdefault('zrle', {})[label] = (u8(choice) + drect(0, 0, 64, 1) +
                                                 u32(len(packed)) + packed)
        elif choice == 1:
            # A solid tile of 16-bit pixels, then a raw one.
            tiles = u8(1) + b'\x1f\x00' + u8(0) + b''.join(px(2, i) for i in range(64))
            packed = Deflater()(tiles)
            out.setdefault('zrle', {})[label] = (u8(choice) + drect(0, 0, 72, 8) +
                                                 u32(len(packed)) + packed)
        elif choice in (2, 3):
            out.setdefault('zrle', {})[label] = (u8(choice) + drect(0, 0, 70, 70) +
                                                 zrle_payload(70, 70))
    return out


# ---------------------------------------------------------------------------------------
# The other targets.


def selection_reader_seeds():
    # One limit byte (16 + 16 * value bytes), then operations: 0 property (type index: 1
    # UTF8_STRING, 2 STRING, 3 INCR; format byte 1 = 8 bits, 0 = 32; announced size below 128
    # as it is), 1 value piece (length / 4, bytes), 2 finish, 3 take the text, 4 reset.
    def prop(type_index, size, format_byte=1):
        return u8(0) + u8(type_index) + u8(format_byte) + u8(size)

    def piece(data):
        assert len(data) % 4 == 0
        return u8(1) + u8(len(data) // 4) + data

    text = 'hello wörld!'.encode()  # 13 bytes, padded to 16
    text = text + b' ' * (16 - len(text))
    return {
        'plain-utf8': u8(4) + prop(1, 16) + piece(text) + u8(2) + u8(3),
        'plain-latin1': u8(4) + prop(2, 8) + piece(b'Gr\xfc\xdfe 12') + u8(2) + u8(3),
        'incremental': u8(4) + prop(3, 4, 0) + prop(1, 16) + piece(text) + prop(1, 16) +
                       piece(text) + prop(1, 0) + u8(3),
        'incremental-over-limit': u8(0) + prop(3, 4, 0) + prop(1, 12) + piece(text[:12]) +
                                  prop(1, 12) + prop(1, 12) + prop(1, 0) + u8(3) + u8(4) +
                                  prop(1, 8) + piece(text[:8]) + u8(2) + u8(3),
        'plain-over-limit': u8(0) + u8(0) + u8(1) + u8(1) + u8(250) + u32(1 << 30) + u8(2) +
                            u8(3),
    }


def input_gate_seeds():
    # Byte 0: chunk size - 1 (low four bits), fail at the end (0x10), through an array (0x20).
    ops = (u8(0) + u16(7) + u8(1) + u32(9) + u8(2) + struct.pack('>q', -5) +
           u8(3) + u32(5) + b'hello' + u8(4) + u16(3) + b'abc' + u8(5) + u8(4) + b'\xc3\xa4bc' +
           u8(6) + u32(0x01020304) + u8(7) + u8(0x80))
    return {'every-op-in-pieces-of-3': u8(0x02) + ops,
            'every-op-failing-at-end': u8(0x1F) + ops,
            'every-op-from-an-array': u8(0x20) + ops}


def chunks(direction_out, text):
    data = text.encode()
    out = b''
    while data:
        piece = data[:127]
        data = data[127:]
        out += u8((len(piece) << 1) | (1 if direction_out else 0)) + piece
    return out


def debuglog_seeds():
    header = ("<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/"
              "streams' to='velmar.test' version='1.0'>")
    return {
        'login-both-directions': chunks(True, header) + chunks(False, header.replace('to=', 'from=')) +
        chunks(True, "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>"
               "AGFsaWNlAHNlY3JldA==</auth>") +
        chunks(False, "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>") +
        chunks(False, "<message from='room@conference.velmar.test/bob' type='groupchat'>"
               "<body>hi &amp; bye</body></message>") +
        chunks(True, "<iq type='get' id='2'><ping xmlns='urn:xmpp:ping'/></iq>") +
        chunks(False, "</stream:stream>"),
        'split-tags': chunks(True, "<presence><show>a") + chunks(True, "way</show></pres") +
        chunks(True, "ence>") + chunks(False, "<![CDATA[x]]><!-- c --><?xml version='1.0'?>"),
    }


def jingle_seeds():
    initiate = (
        "<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='s1'>"
        "<content creator='initiator' name='tunnel'><description "
        "xmlns='quenlor:jingle:tunnel'><type>pipetcp:5900</type></description>"
        "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='abcd' "
        "pwd='0123456789abcdef01234567'><candidate component='1' foundation='1' "
        "generation='0' id='c1' ip='127.0.0.1' port='5000' priority='2130706431' "
        "protocol='udp' type='host'/><candidate component='1' foundation='2' generation='0' "
        "id='c2' ip='::1' port='6000' priority='1' protocol='udp' type='relay' "
        "rel-addr='10.0.0.1' rel-port='7'/></transport></content></jingle>")
    info = (
        "<jingle xmlns='urn:xmpp:jingle:1' action='transport-info' sid='s1'>"
        "<content creator='initiator' name='tunnel'><transport "
        "xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='efgh' pwd='pw'><candidate "
        "component='1' foundation='3' generation='1' id='c3' ip='192.0.2.1' port='3478' "
        "priority='1694498815' protocol='udp' type='srflx' rel-addr='127.0.0.1' "
        "rel-port='5000'/></transport></content><content creator='responder' name='b'/>"
        "</jingle>")
    return {'session-initiate': initiate.encode(), 'transport-info': info.encode()}


def rtp_description_seeds():
    rtp = "xmlns='urn:xmpp:jingle:apps:rtp:1'"
    ssma = "xmlns='urn:xmpp:jingle:apps:rtp:ssma:0'"

    def jingle(*contents):
        return ("<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='s1'>" +
                ''.join(contents) + "</jingle>").encode()

    def content(name, media, body):
        return ("<content creator='initiator' name='%s'><description %s media='%s'>%s"
                "</description></content>" % (name, rtp, media, body))

    opus = ("<payload-type id='111' name='opus' clockrate='48000' channels='2'>"
            "<parameter name='minptime' value='10'/></payload-type>")
    vp8 = "<payload-type id='96' name='VP8' clockrate='90000'/>"
    return {
        'offer': jingle(content('audio', 'audio', opus + "<source %s ssrc='1234'/>" % ssma),
                        content('video', 'video', vp8 + "<source %s ssrc='5678'>"
                                "<parameter name='cname' value='x'/></source>" % ssma)),
        'static-types': jingle(content('audio', 'audio',
                                       "<payload-type id='0'/><payload-type id='8' "
                                       "name='PCMA' clockrate='8000'/>" + opus)),
        'encryption': jingle(content('audio', 'audio', opus + "<encryption required='1'>"
                                     "<crypto crypto-suite='AES_CM_128_HMAC_SHA1_80' "
                                     "key-params='inline:x' tag='1'/></encryption>")),
        'unknown-codecs': jingle(content('video', 'video',
                                         "<payload-type id='100' name='H264' "
                                         "clockrate='90000'/>")),
    }


def xmpp_seeds():
    # Chunks: one length byte, then that many bytes; the engine is logged in and in a room.
    def feed(text):
        data = text.encode()
        out = b''
        while data:
            out += u8(min(len(data), 255)) + data[:255]
            data = data[255:]
        return out
    room = 'room@conference.velmar.test'
    return {
        'room-presence-and-message': feed(
            "<presence from='%s/alice'><x xmlns='http://jabber.org/protocol/muc#user'>"
            "<item affiliation='member' role='participant'/><status code='110'/></x>"
            "</presence>" % room +
            "<presence from='%s/bob'><x xmlns='http://jabber.org/protocol/muc#user'><item "
            "affiliation='member' role='participant'/></x></presence>" % room +
            "<message from='%s/bob' type='groupchat'><body>hello</body></message>" % room +
            "<presence from='%s/bob' type='unavailable'/>" % room),
        'iq-and-errors': feed(
            "<iq type='get' id='p1' from='velmar.test'><ping xmlns='urn:xmpp:ping'/></iq>"
            "<iq type='error' id='x'><error type='cancel'><item-not-found "
            "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"
            "<presence from='%s/alice' type='error'><error type='cancel'><conflict "
            "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></presence>" % room),
        'stream-error': feed("<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
                             "</stream:error>"),
    }


def media_state_seeds():
    room = 'room1@conference.velmar.test'

    def item(state, nick, publisher, ns='quenlor:muc#media', item_id=None):
        item_id = item_id or '%s:%s' % (state, nick)
        pub = " publisher='%s'" % publisher if publisher is not None else ''
        return "<item id='%s'%s><%s xmlns='%s' nick='%s'/></item>" % (
            item_id, pub, state, ns, nick)

    def retract(item_id):
        return "<retract id='%s'/>" % item_id

    lines = lambda *ls: ('\n'.join(ls)).encode()
    return {
        'states': lines(item('audio-mute', 'bob', room + '/bob'),
                        item('desktop-mute', 'bob', 'bob@velmar.test/prc'),
                        item('control', 'bob', room + '/bob'), '',
                        retract('audio-mute:bob'), retract('audio-mute:carol'),
                        item('video-mute', 'alice', room + '/alice')),
        'forged': lines(item('audio-mute', 'bob', room + '/mallory'),
                        item('control', 'alice', room + '/bob'),
                        item('audio-mute', 'bob', None),
                        item('audio-mute', 'bob', room + '/bob', item_id='audio-mute:carol'),
                        item('audio-mute', 'bob', room + '/bob', ns='urn:x'),
                        item('present', 'erin', 'other@conference.velmar.test/erin')),
    }


def room_events_seeds():
    """One server stanza per line, to a client that has asked to enter room1 as alice."""
    room = 'room1@conference.velmar.test'
    muc = "<x xmlns='http://jabber.org/protocol/muc#user'>%s</x>"

    def presence(nick, extra='', kind=''):
        kind = " type='%s'" % kind if kind else ''
        return "<presence from='%s/%s'%s>%s</presence>" % (room, nick, kind, extra)

    def event(body):
        return ("<message from='pubsub.velmar.test'><event xmlns='http://jabber.org/protocol/"
                "pubsub#event'><items node='room1'>%s</items></event></message>" % body)

    item = ("<item id='audio-mute:bob' publisher='%s/bob'><audio-mute xmlns='quenlor:muc#media'"
            " nick='bob'/></item>" % room)
    lines = lambda *ls: '\n'.join(ls).encode()
    return {
        'enter-chat-leave': lines(
            presence('bob'), presence('alice', muc % "<status code='110'/>"), presence('carol'),
            "<message from='%s/bob' type='groupchat'><body>aGk=</body></message>" % room,
            event(item), event("<retract id='audio-mute:bob'/>"),
            presence('carol', kind='unavailable'), presence('bob', kind='unavailable')),
        'kicked': lines(
            presence('alice', muc % "<status code='110'/>"), presence('bob'), presence('carol'),
            presence('alice', muc % "<status code='110'/><status code='307'/>", 'unavailable')),
        'refused': lines(
            "<presence from='%s/alice' type='error'><error type='cancel'><conflict "
            "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></presence>" % room),
    }


def mirror_change_seeds():
    """The mirror change reader: read index, counter, then (record index, four edges)."""
    def le32(v):
        return struct.pack('<i', v)

    def record(index, left, top, right, bottom):
        return struct.pack('<H', index) + le32(left) + le32(top) + le32(right) + le32(bottom)

    return {
        'two-records': le32(0) + le32(2) + record(0, 10, 10, 20, 20) + record(1, 5, 5, 50, 9),
        'skipped-and-empty': le32(0) + le32(3) + record(0, 50, 10, 40, 20) +
                             record(1, 7, 7, 7, 20) + record(2, 0, 0, 1, 1),
        'wrapping': le32(19998) + le32(1) + record(19998, 0, 0, 10, 10) +
                    record(19999, 10, 0, 20, 10) + record(0, 20, 0, 30, 10),
        'counter-out-of-range': le32(0) + le32(20000) + record(0, 0, 0, 8, 8),
        'extreme-edges': le32(0) + le32(2) + record(0, -2147483648, -2147483648, 2147483647,
                                                    2147483647) +
                         record(1, 2147483647, 0, 2147483647, 5),
    }


def login_answer_seeds():
    """Check answers, one member a line: kind letter, name, "=", value (see the target)."""
    return {
        'current': b'sretCode=000000\nsversion=2.3.9\n',
        'logged-in': 'sretCode=000000\nsuserid=10001\nsnickname=爱丽丝\nsversion=2.4.0\n'.encode(),
        'wrong-password': b'sretCode=030005\n',
        'accepted-no-version': b'sretCode=030014\nsnickname=Erin\n',
        'demanded': b'c2.3\nsretCode=030013\nsversion=v1\n',
        'refused-typed': b'nretCode=40002\nnuserid=7\nzversion=\n',
        'nested': b'ssretCode=x000000y030005\nsversion=2.3.1.4.5\naextra=1,2\noresult=000000\n',
    }


def page_messages_seeds():
    # The page's member-picture answer and notice, and the web service's preference and
    # history answers ("result" objects).
    return {
        'member-picture': b'{"username":"alice","imageurl":"https://127.0.0.1:8443/velmar-server'
                          b'/files/avatar-alice.png","nickname":"\\u7231\\u4e3d\\u4e1d"}',
        'notice': b'{"title":"t","description":"d","level":9,"messagetype":1,"sendtime":"x"}',
        'notice-huge-level': b'{"title":"t","description":"d","level":1e300}',
        'preferences': b'{"retCode":"000000","data":{"preferences":[{"key":"FontFamily",'
                       b'"value":"x"},{"key":"FontSize","value":14},{"key":"IsEnterSend"}]}}',
        'records': b'{"retCode":"000000","data":{"records":[{"sender":"bob","time":"t",'
                   b'"content":"<p>\\u2028</p>"},5,null]}}',
        'script-text': u'quote" back\\ crlf\r\n sep\u2028\u2029 nul\x00'.encode('utf-8'),
        'repeated-name': b'{"retCode":"000000","data":{"preferences":[{"key":"k"}]},'
                         b'"d\\u0061ta":{"preferences":[{"key":"k"}]}}',
    }


def chat_html_seeds():
    """Chat HTML as the editor sends it and as others might: styles, images, tables, links."""
    png = ('data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4'
           '2mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==')
    editor = ('<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/'
              'strict.dtd"><html><head><meta name="qrichtext" content="1" /><style type="text/css">'
              'p, li { white-space: pre-wrap; }</style></head><body style=" font-family:\'宋体\'; '
              'font-size:14px; font-weight:400; font-style:normal;"><p style="font: 14; color: '
              '#0000ff ;font-family:宋体;font-weight:bold ;font-style: italic;text-decoration:'
              'underline ;margin-left:10px;margin-right:10px;}">你好 😀 𠀋<img src=":/Resources/'
              'emoticon/16.gif" /></p></body></html>')
    return {
        'editor': editor.encode(),
        'images': ('<img src="%s" width="9000"><img src="file:///dev/zero"><img src="x.png">'
                   '<img src=":/Resources/emoticon/134.gif">' % png).encode(),
        'styles': b'<span style="font-size:2000px;color:rgba(1,2,3,0);font-family:\'\xe9\xbb\x91'
                  b'\xe4\xbd\x93\'">a</span><font size=7 color=red face=x>b</font><u><s>c',
        'structure': b'<table background=x><tr><td><ul><li>x<ol><li>y</ol></ul><a href="h">z</a>'
                     b'</table><pre>  q\n r</pre><h1>h</h1><hr><br><p style="margin:90px">m',
        'forged-system': '<p style="height:20px"><img src=":/Resources/chatroom_/chatroom_chat/'
                         'system.png"><span style="color:#ff644f">系统消息:</span>'.encode(),
    }


def rtp_packet(pt, seq, timestamp, ssrc, payload, marker=False):
    return (u8(0x80) + u8(pt | (0x80 if marker else 0)) + u16(seq) + u32(timestamp) +
            u32(ssrc) + payload)


def guard_input(setup, packets):
    return u8(setup) + b''.join(u16(len(p)) + p for p in packets)


def rtp_packet_guard_seeds():
    ssrc = 0x11223344
    key = b'\x10' + b'\x10\x02\x00' + b'\x9d\x01\x2a' + struct.pack('<HH', 320, 240) + bytes(40)
    huge_key = b'\x10' + b'\x10\x02\x00' + b'\x9d\x01\x2a' + struct.pack('<HH', 16383, 16383)
    delta = b'\x90\x80\x01' + b'\x11\x02\x00' + bytes(30)
    more = b'\x00' + bytes(60)
    return {
        'opus': guard_input(2, [rtp_packet(111, 1, 0, ssrc, bytes(80)),
                                rtp_packet(111, 2, 960, ssrc, bytes(80))]),
        'opus_unknown_pt': guard_input(0, [rtp_packet(100, 1, 0, ssrc, bytes(8))]),
        'vp8_frames': guard_input(3, [rtp_packet(96, 1, 3000, ssrc, key),
                                      rtp_packet(96, 2, 3000, ssrc, more, marker=True),
                                      rtp_packet(96, 3, 6000, ssrc, delta, marker=True)]),
        'vp8_huge_key': guard_input(1, [rtp_packet(96, 1, 3000, ssrc, huge_key)]),
        'rtp_extension': guard_input(0, [bytes([0x90]) + rtp_packet(111, 1, 0, ssrc,
                                                               u16(0xbede) + u16(1) + bytes(4))[1:]]),
    }


def write(target, seeds):
    folder = os.path.join(HERE, target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in sorted(seeds.items()):
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


def main():
    write('rfb_selection_reader_fuzzer', selection_reader_seeds())
    write('rfb_viewer_core_fuzzer', viewer_core_seeds())
    write('rfb_server_messages_fuzzer', server_seeds())
    for decoder, seeds in decoder_seeds().items():
        write('rfb_%s_decoder_fuzzer' % decoder, seeds)
    write('rfb_input_gate_fuzzer', input_gate_seeds())
    write('debuglog_fuzzer', debuglog_seeds())
    write('jingle_transport_fuzzer', jingle_seeds())
    write('rtp_description_fuzzer', rtp_description_seeds())
    write('xmpp_stream_fuzzer', xmpp_seeds())
    write('media_state_fuzzer', media_state_seeds())
    write('room_events_fuzzer', room_events_seeds())
    write('rfb_mirror_changes_fuzzer', mirror_change_seeds())
    write('login_answer_fuzzer', login_answer_seeds())
    write('page_messages_fuzzer', page_messages_seeds())
    write('rtp_packet_guard_fuzzer', rtp_packet_guard_seeds())
    write('chat_html_fuzzer', chat_html_seeds())


if __name__ == '__main__':
    main()
