#!/usr/bin/env python3
"""Draws kelmira's icons (a film frame with a play mark) as PNGs, with no image library.

    app/icons/make_icons.py            rewrites app/icons/kelmira-<size>.png and the .ico files

Sizes 32 and 16 are the window's large and small icons; 48 and 128 serve the desktop entry.
The Windows program's icon 107 is kelmira.ico, with the sizes Windows asks for (16, 32 and
48 as 32-bit DIBs with their alpha, 256 as a PNG, as Explorer's large views take it), and
its small icon 108 is kelmira-16.ico.
Each pixel is the average of 8 x 8 samples, so the shapes are smooth at every size.
"""
import os
import struct
import zlib

SIZES = (16, 32, 48, 128)
SAMPLES = 8


def inside_rounded_square(x, y, margin, radius):
    lo, hi = margin, 1.0 - margin
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_play_mark(x, y):
    # A triangle pointing right, centred a little right of the middle.
    left, right, top, bottom = 0.38, 0.72, 0.30, 0.70
    if x < left or x > right:
        return False
    half = (bottom - top) / 2 * (right - x) / (right - left)
    return abs(y - 0.5) <= half


def inside_perforation(x, y):
    # Film holes down both edges of the frame.
    for column in (0.16, 0.84):
        if abs(x - column) <= 0.045:
            row = (y - 0.18) / 0.16
            if 0 <= row <= 4 and abs(row - round(row)) * 0.16 <= 0.04:
                return True
    return False


def sample(x, y):
    """Colour (r, g, b, a) at a point of the unit square."""
    if not inside_rounded_square(x, y, 0.04, 0.16):
        return (0, 0, 0, 0)
    if inside_play_mark(x, y):
        return (250, 250, 245, 255)
    if inside_perforation(x, y):
        return (18, 28, 40, 255)
    # A vertical gradient from teal to deep blue.
    t = y
    return (int(20 + 20 * (1 - t)), int(150 - 90 * t), int(170 - 40 * t), 255)


def render(size):
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter: none
        for px in range(size):
            total = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r, g, b, a = sample((px + (sx + 0.5) / SAMPLES) / size,
                                        (py + (sy + 0.5) / SAMPLES) / size)
                    total[0] += r * a
                    total[1] += g * a
                    total[2] += b * a
                    total[3] += a
            alpha = total[3]
            n = SAMPLES * SAMPLES
            if alpha == 0:
                row += bytes(4)
            else:
                row += bytes([round(total[0] / alpha), round(total[1] / alpha),
                              round(total[2] / alpha), round(alpha / n)])
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png_bytes(size):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(render(size), 9)) + chunk(b"IEND", b""))


def write_png(path, size):
    with open(path, "wb") as out:
        out.write(png_bytes(size))


def dib_bytes(size):
    # A BITMAPINFOHEADER of twice the height (colour rows, then the AND mask), BGRA rows
    # bottom-up, and an all-zero mask (the alpha decides).
    stride = 1 + size * 4
    pixels = render(size)
    rows = []
    for y in reversed(range(size)):
        row = pixels[y * stride + 1:(y + 1) * stride]
        rows.append(b"".join(bytes([row[i + 2], row[i + 1], row[i], row[i + 3]])
                             for i in range(0, len(row), 4)))
    mask = bytes(((size + 31) // 32) * 4 * size)
    return (struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0) +
            b"".join(rows) + mask)


def write_ico(path, sizes):
    # The directory (one 16-byte entry an image; 0 stands for 256), then the images.
    images = [png_bytes(size) if size >= 256 else dib_bytes(size) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(path, "wb") as file:
        file.write(out + b"".join(images))


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for size in SIZES:
        write_png(os.path.join(here, f"kelmira-{size}.png"), size)
    write_ico(os.path.join(here, "kelmira.ico"), (16, 32, 48, 256))
    write_ico(os.path.join(here, "kelmira-16.ico"), (16,))
