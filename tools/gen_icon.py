#!/usr/bin/env python3
"""Draws Kavel's application icon and writes it in the two forms the program uses.

    tools/gen_icon.py [--out icons]

  icons/icon.ico        the bundle icon: 16, 24, 32, 48, 64, 128 and 256 pixels, each as a PNG entry
  icons/icon-32.rgba    the window icon: 32 x 32, straight 8-bit RGBA, rows top to bottom (4,096 bytes)

The picture: a near-black rounded tile; hanging from its top edge a notch that runs from violet to pink; in the
notch a dark pill with a short orange segment at its left end. Shapes are described in a 32-unit square and
drawn at every size with 4 x 4 samples per pixel, so small sizes stay clean.
"""

import argparse
import os
import struct
import zlib

UNITS = 32.0
SAMPLES = 4

TILE = (0x12, 0x12, 0x16)
VIOLET = (0x8B, 0x5C, 0xF6)
PINK = (0xEC, 0x48, 0x99)
PILL = (0x1B, 0x1A, 0x22)
ORANGE = (0xF9, 0x73, 0x16)


def rounded_rect(px, py, left, top, right, bottom, radius):
    """Signed distance from (px, py) to a rounded rectangle (negative inside)."""
    cx, cy = (left + right) / 2, (top + bottom) / 2
    hx, hy = (right - left) / 2 - radius, (bottom - top) / 2 - radius
    dx, dy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = (max(dx, 0.0) ** 2 + max(dy, 0.0) ** 2) ** 0.5
    return outside + min(max(dx, dy), 0.0) - radius


def notch(px, py):
    """The notch: it runs on above the tile, so its top is cut square by the tile's edge; round bottom corners."""
    return rounded_rect(px, py, 5.0, -10.0, 27.0, 16.0, 5.0) <= 0


def colour_at(px, py):
    """Colour (r, g, b, a) of one sample point, a in 0..1."""
    if rounded_rect(px, py, 0.5, 0.5, 31.5, 31.5, 7.0) > 0:
        return (0, 0, 0, 0.0)
    if notch(px, py):
        pill = rounded_rect(px, py, 9.0, 6.5, 23.0, 11.5, 2.5)
        if pill <= 0:
            return ORANGE + (1.0,) if px < 13.0 else PILL + (1.0,)
        t = min(max((px - 5.0) / 22.0, 0.0), 1.0)
        mixed = tuple(round(a + (b - a) * t) for a, b in zip(VIOLET, PINK))
        return mixed + (1.0,)
    return TILE + (1.0,)


def render(size):
    """Straight RGBA bytes of the icon at `size` x `size` pixels."""
    out = bytearray()
    step = UNITS / size
    for y in range(size):
        for x in range(size):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    px = (x + (sx + 0.5) / SAMPLES) * step
                    py = (y + (sy + 0.5) / SAMPLES) * step
                    cr, cg, cb, ca = colour_at(px, py)
                    r += cr * ca
                    g += cg * ca
                    b += cb * ca
                    a += ca
            n = SAMPLES * SAMPLES
            if a == 0:
                out += bytes((0, 0, 0, 0))
            else:
                out += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    """An .ico file holding each (size, png bytes) entry."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return head + entries + blobs


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "..", "icons"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    window_icon = render(32)
    assert len(window_icon) == 32 * 32 * 4
    with open(os.path.join(args.out, "icon-32.rgba"), "wb") as f:
        f.write(window_icon)
    sizes = (16, 24, 32, 48, 64, 128, 256)
    images = [(s, png(s, window_icon if s == 32 else render(s))) for s in sizes]
    with open(os.path.join(args.out, "icon.ico"), "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
