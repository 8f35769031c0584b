"""What the stand-in web service answers with: preferences, chat records, pages and files."""

import os
import struct
import sys
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from accounts import md5_hex, VERSION_CHECK_PASSWORD, VERSION_CHECK_USER  # noqa: E402,F401

PREFERENCES = {
    "Font": [
        {"key": "FontFamily", "value": "文泉驿微米黑"},
        {"key": "FontSize", "value": "14"},
        {"key": "FontColor", "value": "#1f4e79"},
        {"key": "FontBold", "value": "true"},
        {"key": "FontItalics", "value": "false"},
        {"key": "FontUnderline", "value": "false"},
    ],
    "HotKey": [
        {"key": "IsEnterSend", "value": "true"},
    ],
}


def chat_records(meeting):
    """Three records for any meeting; the last one carries markup that must never run."""
    return [
        {"sender": "alice", "time": "2026-01-05 09:00:01", "content": "<p>早上好 " + meeting + "</p>"},
        {"sender": "bob", "time": "2026-01-05 09:00:07", "content": "<p>a &amp; b &lt; c</p>"},
        {"sender": "carol", "time": "2026-01-05 09:01:00",
         "content": "<p onclick=\"alert(1)\">hi<script>alert(2)</script>"
                    "<img src=\"x\" onerror=\"alert(3)\"></p>"},
    ]


# The files shared in every room: id -> (served file, name the room shows, uploader). After the
# plain ones: an empty file, one sent without a length, a name that tries to leave the folder,
# and downloads that fail or never end (see service.py).
ATTACHMENTS = {
    "minutes": ("会议纪要.txt", "会议纪要.txt", "alice"),
    "attachment": ("attachment.txt", "attachment.txt", "bob"),
    "big": ("big.bin", "big.bin", "carol"),
    "empty": ("empty.png", "empty.txt", "bob"),
    "unsized": ("attachment.txt", "unsized.txt", "bob"),
    "sneaky": ("attachment.txt", "..\\..\\sneaky.txt", "dave"),
    "broken": (None, "broken.bin", "erin"),
    "cut": ("big.bin", "cut.bin", "erin"),
    "stall": (None, "stall.bin", "erin"),
}


def room_files(meeting, base, files):
    """The files of /meeting/files.json: every room has the same ones, meeting "empty" none."""
    if meeting == "empty":
        return []
    listed = []
    for attach_id, (served, name, uploader) in ATTACHMENTS.items():
        data = files.get(served) if served else None
        listed.append({"attachid": attach_id, "filename": name, "uploader": uploader,
                       "size": len(data) if data is not None else 8192,
                       "time": "2026-01-05 09:30:00", "url": base + attach_id})
    return listed


# Member pictures that do not work: an empty answer and a missing file.
EMPTY_PICTURE_USER = "picture-empty"
MISSING_PICTURE_USER = "picture-missing"


def find_user(accounts, name, base):
    """The member record of /user/find-user.json, or None; `base` is the service's URL."""
    if name == EMPTY_PICTURE_USER:
        return {"username": name, "nickname": "空头像", "imageurl": base + "/files/empty.png"}
    if name == MISSING_PICTURE_USER:
        return {"username": name, "nickname": "无头像", "imageurl": base + "/files/missing.png"}
    account = accounts.get(name)
    if account is None:
        return None
    return {"username": name, "nickname": account["nickname"],
            "imageurl": base + "/files/avatar-%s.png" % name}


def page(name):
    return ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%s</title></head>"
            "<body><p>velmar testbed: %s</p></body></html>" % (name, name))


_TYPES = {".png": "image/png", ".zip": "application/zip", ".txt": "text/plain; charset=utf-8"}


def content_type(name):
    return _TYPES.get(os.path.splitext(name)[1], "application/octet-stream")


def _png(width, height, rgb):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xffffffff)
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def make_files(directory, accounts):
    """Writes the downloadable files: member pictures, attachments and the update downloads."""
    os.makedirs(directory, exist_ok=True)

    def write(name, data):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)

    colours = [(200, 40, 40), (40, 160, 40), (40, 40, 200), (160, 160, 40), (40, 160, 160)]
    for account, colour in zip(accounts, colours):
        write("avatar-%s.png" % account["user"], _png(16, 16, colour))
    write("empty.png", b"")
    write("attachment.txt", "会议纪要 / minutes\n".encode("utf-8"))
    write("会议纪要.txt", "会议纪要\n".encode("utf-8"))
    write("big.bin", bytes(i & 0xff for i in range(2 * 1024 * 1024)))
    # Leaves a marker in the folder it runs in: what started, where, with which arguments.
    program = (b"#!/bin/sh\n"
               b"printf 'velmar_update ran in %s with %d arguments\\n' \"$(pwd)\" \"$#\""
               b" > velmar_update.ran\n")
    write("velmar_update", program)
    update = os.path.join(directory, "update.zip")
    with zipfile.ZipFile(update, "w") as z:
        z.writestr("README.txt", "velmar update package (testbed build)\n")


def load_files(directory):
    files = {}
    for name in os.listdir(directory):
        with open(os.path.join(directory, name), "rb") as f:
            files[name] = f.read()
    return files
