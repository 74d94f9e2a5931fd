#!/usr/bin/env python3
"""Draws the tray icon at 16, 32 and 48 pixels and writes varnel-N.png.

The drawing is the icon's source: a rounded blue tile with a white "V" and
an orange dot. Run it after changing the drawing; the build embeds the PNG
files it writes. Needs only the standard library.
"""
import math
import os
import struct
import zlib

SIZES = (16, 32, 48)
SUPERSAMPLE = 6
TILE = (0x1F, 0x5F, 0xB4)
TILE_EDGE = (0x13, 0x3C, 0x73)
MARK = (0xFF, 0xFF, 0xFF)
DOT = (0xF5, 0x9E, 0x1B)


def in_rounded_square(x, y, inset, radius):
    lo, hi = inset, 1.0 - inset
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def near_segment(x, y, ax, ay, bx, by, half_width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return math.hypot(x - px, y - py) <= half_width


def colour_at(x, y):
    """The colour of the drawing at (x, y) in the unit square, or None."""
    if not in_rounded_square(x, y, 0.02, 0.2):
        return None
    if (x - 0.78) ** 2 + (y - 0.22) ** 2 <= 0.1 ** 2:
        return DOT
    if (near_segment(x, y, 0.24, 0.26, 0.5, 0.8, 0.085)
            or near_segment(x, y, 0.76, 0.26, 0.5, 0.8, 0.085)):
        return MARK
    if not in_rounded_square(x, y, 0.08, 0.15):
        return TILE_EDGE
    return TILE


def render(size):
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = bytearray([0])  # PNG filter type: none
        for px in range(size):
            r = g = b = a = 0
            for sy in range(n):
                for sx in range(n):
                    c = colour_at((px + (sx + 0.5) / n) / size,
                                  (py + (sy + 0.5) / n) / size)
                    if c:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        a += 1
            if a:
                row += bytes((r // a, g // a, b // a, 255 * a // (n * n)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(
            ">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for size in SIZES:
        with open(os.path.join(here, "varnel-%d.png" % size), "wb") as out:
            out.write(png(size, render(size)))


if __name__ == "__main__":
    main()
