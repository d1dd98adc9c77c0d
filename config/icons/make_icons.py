#!/usr/bin/env python3
"""Draws the application's icons: a rounded teal square with a white receiver
glyph (a pill with three sound bars). Writes icon.png (128 x 128 RGBA),
icon.ico and icon.icns (the same PNG wrapped), and window-16.rgba (the 16 x 16
window icon as raw 8-bit RGBA pixels). Run it from any folder; it writes next
to itself. Only the standard library is used."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def coverage(inside, x, y, samples=4):
    """Fraction of the pixel (x, y) covered by the shape, by supersampling."""
    hit = 0
    for i in range(samples):
        for j in range(samples):
            if inside(x + (i + 0.5) / samples, y + (j + 0.5) / samples):
                hit += 1
    return hit / (samples * samples)


def rounded_rect(x0, y0, x1, y1, r):
    def inside(px, py):
        if px < x0 or px > x1 or py < y0 or py > y1:
            return False
        cx = min(max(px, x0 + r), x1 - r)
        cy = min(max(py, y0 + r), y1 - r)
        return (px - cx) ** 2 + (py - cy) ** 2 <= r * r
    return inside


def draw(size):
    s = size / 128.0
    background = rounded_rect(4 * s, 4 * s, 124 * s, 124 * s, 26 * s)
    body = rounded_rect(40 * s, 22 * s, 88 * s, 106 * s, 24 * s)
    bars = [rounded_rect((50 + 11 * k) * s, (64 - h) * s, (56 + 11 * k) * s, (64 + h) * s, 3 * s)
            for k, h in enumerate((10, 18, 10))]
    pixels = bytearray()
    for y in range(size):
        for x in range(size):
            a = coverage(background, x, y)
            t = y / max(size - 1, 1)
            r, g, b = int(20 + 20 * t), int(150 - 40 * t), int(160 - 20 * t)
            w = coverage(body, x, y)
            cut = max(coverage(bar, x, y) for bar in bars)
            w = w * (1 - cut)
            r = int(r * (1 - w) + 255 * w)
            g = int(g * (1 - w) + 255 * w)
            b = int(b * (1 - w) + 255 * w)
            pixels += bytes((r, g, b, int(round(255 * a))))
    return bytes(pixels)


def png(size, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def ico(png_bytes, size):
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(png_bytes), 6 + 16)
    return struct.pack("<HHH", 0, 1, 1) + entry + png_bytes


def icns(png_bytes):
    element = b"ic07" + struct.pack(">I", 8 + len(png_bytes)) + png_bytes
    return b"icns" + struct.pack(">I", 8 + len(element)) + element


def main():
    big = png(128, draw(128))
    with open(os.path.join(HERE, "icon.png"), "wb") as f:
        f.write(big)
    with open(os.path.join(HERE, "icon.ico"), "wb") as f:
        f.write(ico(big, 128))
    with open(os.path.join(HERE, "icon.icns"), "wb") as f:
        f.write(icns(big))
    with open(os.path.join(HERE, "window-16.rgba"), "wb") as f:
        f.write(draw(16))


if __name__ == "__main__":
    main()
