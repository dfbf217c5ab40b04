#!/usr/bin/env python3
"""Makes the program's own looping clips (RLE8 AVI, 272 x 60): a sheet
copied from folder to folder, and a sheet thrown into a bin. They stand in
for the system's stock clips where the system has none. Run once; the .avi
files are committed:  python3 resources/clips/make_clips.py"""
import math
import os
import struct

W, H = 272, 60
# Palette: 0 is the background (the top-left pixel, drawn transparent).
PALETTE = [
    (255, 0, 255),    # 0 background key
    (0, 0, 0),        # 1 outline
    (255, 213, 79),   # 2 folder
    (230, 170, 40),   # 3 folder shade
    (255, 255, 255),  # 4 paper
    (120, 144, 156),  # 5 text lines on paper
    (96, 125, 139),   # 6 bin
    (55, 71, 79),     # 7 bin shade
]


def blank():
    return [[0] * W for _ in range(H)]


def rect(img, x0, y0, x1, y1, c):
    for y in range(max(0, y0), min(H, y1)):
        for x in range(max(0, x0), min(W, x1)):
            img[y][x] = c


def outline(img, x0, y0, x1, y1):
    rect(img, x0, y0, x1, y0 + 1, 1)
    rect(img, x0, y1 - 1, x1, y1, 1)
    rect(img, x0, y0, x0 + 1, y1, 1)
    rect(img, x1 - 1, y0, x1, y1, 1)


def folder(img, x, y):
    rect(img, x, y + 4, x + 44, y + 36, 3)
    rect(img, x + 2, y, x + 18, y + 6, 3)
    rect(img, x + 3, y + 10, x + 44, y + 36, 2)
    outline(img, x, y + 4, x + 44, y + 36)


def paper(img, x, y):
    rect(img, x, y, x + 16, y + 20, 4)
    outline(img, x, y, x + 16, y + 20)
    for i in range(3):
        rect(img, x + 3, y + 5 + 4 * i, x + 13, y + 6 + 4 * i, 5)


def bin_(img, x, y):
    rect(img, x - 2, y, x + 34, y + 4, 7)
    rect(img, x, y + 4, x + 32, y + 38, 6)
    for i in range(4):
        rect(img, x + 5 + 7 * i, y + 8, x + 7 + 7 * i, y + 34, 7)
    outline(img, x, y + 4, x + 32, y + 38)


def rle8(img):
    """Bottom-up rows, encoded runs only, end of line and end of bitmap."""
    out = bytearray()
    for row in reversed(img):
        x = 0
        while x < W:
            c = row[x]
            n = 1
            while x + n < W and row[x + n] == c and n < 255:
                n += 1
            out += bytes((n, c))
            x += n
        out += b"\x00\x00"
    out += b"\x00\x01"
    return bytes(out)


def chunk(fourcc, data):
    pad = b"\x00" if len(data) % 2 else b""
    return fourcc + struct.pack("<I", len(data)) + data + pad


def avi(frames, fps=15):
    encoded = [rle8(f) for f in frames]
    biggest = max(len(e) for e in encoded)
    avih = struct.pack("<10I4I", 1000000 // fps, biggest * fps, 0, 0x10, len(frames), 0, 1, biggest, W, H, 0, 0, 0, 0)
    strh = struct.pack("<4s4sIHHIIIIIIII4h", b"vids", b"mrle", 0, 0, 0, 0, 1, fps, 0, len(frames), biggest,
                       0xFFFFFFFF, 0, 0, 0, W, H)
    bih = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 8, 1, biggest, 0, 0, len(PALETTE), len(PALETTE))
    pal = b"".join(struct.pack("<4B", b, g, r, 0) for r, g, b in PALETTE)
    strl = b"LIST" + struct.pack("<I", 4 + len(chunk(b"strh", strh)) + len(chunk(b"strf", bih + pal))) + b"strl" + \
        chunk(b"strh", strh) + chunk(b"strf", bih + pal)
    hdrl_body = b"hdrl" + chunk(b"avih", avih) + strl
    hdrl = b"LIST" + struct.pack("<I", len(hdrl_body)) + hdrl_body
    movi_body = b"movi"
    index = b""
    for e in encoded:
        index += struct.pack("<4sIII", b"00dc", 0x10, len(movi_body), len(e))
        movi_body += chunk(b"00dc", e)
    movi = b"LIST" + struct.pack("<I", len(movi_body)) + movi_body
    body = b"AVI " + hdrl + movi + chunk(b"idx1", index)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def copy_frames(n=31):
    frames = []
    for i in range(n):
        img = blank()
        folder(img, 14, 16)
        folder(img, 214, 16)
        t = i / (n - 1)
        x = int(40 + t * 176)
        y = int(26 - math.sin(t * math.pi) * 24)
        paper(img, x, y)
        frames.append(img)
    return frames


def delete_frames(n=24):
    frames = []
    for i in range(n):
        img = blank()
        folder(img, 14, 16)
        bin_(img, 222, 18)
        t = i / (n - 1)
        x = int(40 + t * 182)
        y = int(22 - math.sin(t * math.pi) * 20 + t * 8)
        if t < 0.95:
            paper(img, x, y)
        frames.append(img)
    return frames


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "copyfiles.avi"), "wb") as f:
        f.write(avi(copy_frames()))
    with open(os.path.join(here, "deletefile.avi"), "wb") as f:
        f.write(avi(delete_frames()))
