#!/usr/bin/env python3
"""Draws the window icon, ui/ra3.ico: a red five-pointed star in a gold ring on a dark rounded square.

Standard library only. The small sizes (16, 32, 48) are stored as 32-bit BMP entries, which every reader
of .ico files understands; 256 is stored as PNG, as Windows expects for that size.

Usage: tools/make_icon.py [output path]   (default: ui/ra3.ico beside this script's parent folder)
"""

import math
import os
import struct
import sys
import zlib

SIZES = (16, 32, 48, 256)
SUPERSAMPLE = 4  # samples per pixel side, for smooth edges

BACKGROUND = (28, 30, 36)
RIM = (70, 74, 84)
RING = (214, 170, 60)
STAR = (206, 32, 38)
STAR_EDGE = (120, 12, 18)


def _star_polygon(cx, cy, outer, inner):
    points = []
    for i in range(10):
        radius = outer if i % 2 == 0 else inner
        angle = -math.pi / 2 + i * math.pi / 5
        points.append((cx + radius * math.cos(angle), cy + radius * math.sin(angle)))
    return points


def _inside_polygon(x, y, polygon):
    # Even-odd ray casting; the star's outline does not cross itself, so this is exact.
    inside = False
    j = len(polygon) - 1
    for i, (xi, yi) in enumerate(polygon):
        xj, yj = polygon[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def _inside_rounded_square(x, y, lo, hi, radius):
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius**2


def _sample(x, y):
    """Colour and opacity of the point (x, y) of the unit square [0, 1]^2."""
    if not _inside_rounded_square(x, y, 0.0, 1.0, 0.18):
        return None
    r = math.hypot(x - 0.5, y - 0.5)
    if _inside_polygon(x, y, _STAR):
        return STAR if _inside_polygon(x, y, _STAR_CORE) else STAR_EDGE
    if 0.40 <= r <= 0.46:
        return RING
    if not _inside_rounded_square(x, y, 0.03, 0.97, 0.15):
        return RIM
    return BACKGROUND


_STAR = _star_polygon(0.5, 0.53, 0.37, 0.15)
_STAR_CORE = _star_polygon(0.5, 0.53, 0.33, 0.13)


def render(size):
    """Rows of RGBA tuples, top row first."""
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(n):
                for sx in range(n):
                    colour = _sample((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if colour is not None:
                        hits += 1
                        for k in range(3):
                            acc[k] += colour[k]
            if hits == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(c / hits) for c in acc) + (round(255 * hits / (n * n)),))
        rows.append(row)
    return rows


def bmp_entry(rows):
    """A 32-bit DIB as an .ico entry: header with doubled height, BGRA bottom-up, then the AND mask."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def png_entry(rows):
    size = len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter: none
        for pixel in row:
            raw += bytes(pixel)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        + chunk(b"IEND", b"")
    )


def make_ico():
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png_entry(rows) if size >= 256 else bmp_entry(rows)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = 0 if size >= 256 else size  # 0 means 256 in the directory
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "ui", "ra3.ico")
    with open(target, "wb") as f:
        f.write(make_ico())


if __name__ == "__main__":
    main()
