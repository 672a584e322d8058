#!/usr/bin/env python3
"""Draws ShellIcon.bmp, the picture of the file managers' "Send to ZEV Radazivi" entry:
a sheet of paper going into a shredder, cut into strips below it. 32x32, 24-bit."""
import struct
import sys

W = H = 32
BG = (255, 255, 255)
PAPER = (250, 250, 250)
EDGE = (90, 90, 90)
LINE = (160, 175, 200)
BODY = (29, 53, 87)
SLOT = (10, 20, 35)
LIGHT = (58, 95, 143)
STRIP = (225, 232, 240)

px = [[BG for _ in range(W)] for _ in range(H)]


def rect(x0, y0, x1, y1, c):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            px[y][x] = c


# The sheet above the shredder, with a few text lines.
rect(9, 1, 22, 14, EDGE)
rect(10, 2, 21, 14, PAPER)
for y in (4, 7, 10, 13):
    rect(12, y, 19, y, LINE)
# The shredder's body with its slot and a light.
rect(3, 14, 28, 21, BODY)
rect(7, 15, 24, 16, SLOT)
rect(24, 19, 26, 20, LIGHT)
# The strips coming out below.
for x in range(10, 22, 2):
    length = 8 if (x // 2) % 2 else 6
    rect(x, 22, x, 22 + length, STRIP)
    rect(x + 1, 22, x + 1, 22 + length, EDGE)

row = W * 3
pad = (4 - row % 4) % 4
data = b"".join(
    b"".join(struct.pack("BBB", b, g, r) for (r, g, b) in px[y]) + b"\0" * pad for y in range(H - 1, -1, -1)
)
header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 14 + 40)
info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(data), 2835, 2835, 0, 0)
with open(sys.argv[1] if len(sys.argv) > 1 else "ShellIcon.bmp", "wb") as f:
    f.write(header + info + data)
