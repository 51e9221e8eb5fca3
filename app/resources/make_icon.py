#!/usr/bin/python3
"""Draws the application icon and writes it as quorva_ai.ico.

The mark: a white "Q" ring with a short tail on a rounded square that runs
from indigo to cyan, with a small four-pointed spark at the larger sizes. The
file holds ten images: 256x256 at 32 bits per pixel stored as PNG, and 48x48,
32x32 and 16x16 at 32 bits (with alpha), 8 bits (256-colour palette) and
4 bits (16-colour palette). Only the Python standard library is used, and the
output is the same byte for byte on every run.

    make_icon.py [--output FILE] [--preview DIR] [--check FILE]

--preview writes every image as a PNG (the small ones also enlarged eight
times) so the design can be looked at; --check compares FILE with what the
script would write and fails when they differ.
"""

import argparse
import math
import struct
import sys
import zlib
from pathlib import Path

SIZES = (48, 32, 16)
DEPTHS = (32, 8, 4)

TOP_LEFT = (0x4F, 0x46, 0xE5)  # indigo
BOTTOM_RIGHT = (0x06, 0xB6, 0xD4)  # cyan
MARK = (0xFF, 0xFF, 0xFF)


# --- Shapes, as signed distances in units of the icon's side --------------

def rounded_square(x, y, inset, radius):
    half = 0.5 - inset - radius
    qx = abs(x - 0.5) - half
    qy = abs(y - 0.5) - half
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def ring(x, y, cx, cy, radius, width):
    return abs(math.hypot(x - cx, y - cy) - radius) - width / 2


def capsule(x, y, ax, ay, bx, by, radius):
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - dx * t, py - dy * t) - radius


def spark(x, y, cx, cy, radius):
    # A four-pointed star: the region |u|^p + |v|^p <= r^p with p < 1.
    u, v = abs(x - cx) / radius, abs(y - cy) / radius
    if u == 0 and v == 0:
        return -radius
    p = 0.5
    level = (u ** p + v ** p) ** (1 / p)
    return (level - 1.0) * radius * 0.35


def coverage(distance, pixel):
    """Fraction of a pixel inside a shape, from the distance to its edge."""
    return max(0.0, min(1.0, 0.5 - distance / pixel))


def render(size):
    """The icon at one size: rows of (r, g, b, a) tuples, 0..255."""
    pixel = 1.0 / size
    # Small sizes get a heavier stroke so the ring stays open and readable.
    stroke = max(0.115, 2.4 * pixel)
    inset = 0.02 if size >= 48 else 0.0
    corner = 0.22
    cx, cy, radius = 0.47, 0.49, 0.245
    tail = (cx + 0.13, cy + 0.13, cx + 0.27, cy + 0.27)
    with_spark = size >= 32

    rows = []
    for j in range(size):
        y = (j + 0.5) * pixel
        row = []
        for i in range(size):
            x = (i + 0.5) * pixel
            base = coverage(rounded_square(x, y, inset, corner), pixel)
            if base == 0.0:
                row.append((0, 0, 0, 0))
                continue
            t = max(0.0, min(1.0, (x + y) / 2))
            colour = [TOP_LEFT[k] + (BOTTOM_RIGHT[k] - TOP_LEFT[k]) * t for k in range(3)]
            mark_distance = min(ring(x, y, cx, cy, radius, stroke),
                                capsule(x, y, *tail, stroke / 2))
            if with_spark:
                mark_distance = min(mark_distance, spark(x, y, 0.79, 0.21, 0.13))
            mark = coverage(mark_distance, pixel)
            colour = [c + (m - c) * mark for c, m in zip(colour, MARK)]
            row.append(tuple(int(round(c)) for c in colour) + (int(round(base * 255)),))
        rows.append(row)
    return rows


# --- Palettes ---------------------------------------------------------------

def median_cut(colours, count):
    """Up to |count| representative colours of a list of (r, g, b)."""
    boxes = [sorted(set(colours))] if colours else []
    weights = {}
    for colour in colours:
        weights[colour] = weights.get(colour, 0) + 1

    def spread(box):
        return max(max(c[k] for c in box) - min(c[k] for c in box) for k in range(3))

    while len(boxes) < count:
        splittable = [b for b in boxes if len(b) > 1]
        if not splittable:
            break
        box = max(splittable, key=lambda b: (spread(b) * sum(weights[c] for c in b), b[0]))
        channel = max(range(3), key=lambda k: max(c[k] for c in box) - min(c[k] for c in box))
        box.sort(key=lambda c: (c[channel], c))
        total = sum(weights[c] for c in box)
        running, cut = 0, 1
        for index, colour in enumerate(box):
            running += weights[colour]
            if running * 2 >= total:
                cut = max(1, min(len(box) - 1, index + 1))
                break
        boxes.remove(box)
        boxes += [box[:cut], box[cut:]]

    palette = []
    for box in boxes:
        total = sum(weights[c] for c in box)
        palette.append(tuple(int(round(sum(c[k] * weights[c] for c in box) / total))
                             for k in range(3)))
    return sorted(set(palette))


def nearest(palette, colour):
    return min(range(len(palette)),
               key=lambda i: sum((palette[i][k] - colour[k]) ** 2 for k in range(3)))


def quantize(rows, bits):
    """A palette of 2**bits entries (entry 0 black, for the transparent
    pixels) and the rows as palette indices; pixels less than half covered
    are transparent."""
    opaque = [p[:3] for row in rows for p in row if p[3] >= 128]
    palette = [(0, 0, 0)] + median_cut(opaque, (1 << bits) - 1)
    palette += [(0, 0, 0)] * ((1 << bits) - len(palette))
    cache = {}
    indices = []
    for row in rows:
        line = []
        for p in row:
            if p[3] < 128:
                line.append(0)
            else:
                if p[:3] not in cache:
                    cache[p[:3]] = nearest(palette, p[:3])
                line.append(cache[p[:3]])
        indices.append(line)
    return palette, indices


# --- File formats -----------------------------------------------------------

def png(rows):
    size_y, size_x = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size_x, size_y, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def padded(data):
    return data + b"\0" * (-len(data) % 4)


def and_mask(rows):
    """1 where the pixel is transparent, bottom row first."""
    out = b""
    for row in reversed(rows):
        bits = bytearray((len(row) + 7) // 8)
        for i, p in enumerate(row):
            if p[3] < 128:
                bits[i // 8] |= 0x80 >> (i % 8)
        out += padded(bytes(bits))
    return out


def dib(rows, bits):
    """An icon image: BITMAPINFOHEADER (double height), palette, colour
    bits and mask, rows bottom up."""
    size = len(rows)
    palette = b""
    if bits == 32:
        colour = b"".join(bytes(v for p in row for v in (p[2], p[1], p[0], p[3]))
                          for row in reversed(rows))
    else:
        entries, indices = quantize(rows, bits)
        palette = b"".join(bytes((b, g, r, 0)) for r, g, b in entries)
        colour = b""
        for line in reversed(indices):
            if bits == 8:
                colour += padded(bytes(line))
            else:
                colour += padded(bytes((line[i] << 4) | (line[i + 1] if i + 1 < size else 0)
                                       for i in range(0, size, 2)))
    mask = and_mask(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    return header + palette + colour + mask


def icon_images():
    """(size, bits, bytes) for each image, in file order."""
    drawn = {size: render(size) for size in (256,) + SIZES}
    images = [(256, 32, png(drawn[256]))]
    for bits in DEPTHS:
        for size in SIZES:
            images.append((size, bits, dib(drawn[size], bits)))
    return images, drawn


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bits, data in images:
        colours = 1 << bits if bits < 8 else 0
        out += struct.pack("<BBBBHHII", size % 256, size % 256, colours, 0, 1, bits,
                           len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, _, data in images)


def enlarge(rows, factor):
    return [[p for p in row for _ in range(factor)] for row in rows for _ in range(factor)]


def preview(images, drawn, directory):
    directory.mkdir(parents=True, exist_ok=True)
    (directory / "icon_256.png").write_bytes(images[0][2])
    for size, rows in drawn.items():
        if size == 256:
            continue
        (directory / f"icon_{size}.png").write_bytes(png(rows))
        (directory / f"icon_{size}_x8.png").write_bytes(png(enlarge(rows, 8)))
        for bits in DEPTHS[1:]:
            palette, indices = quantize(rows, bits)
            shown = [[palette[i] + (0 if p[3] < 128 else 255,) for i, p in zip(line, row)]
                     for line, row in zip(indices, rows)]
            (directory / f"icon_{size}_{bits}bpp_x8.png").write_bytes(png(enlarge(shown, 8)))


def main():
    here = Path(__file__).resolve().parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", type=Path, default=here / "quorva_ai.ico")
    parser.add_argument("--preview", type=Path)
    parser.add_argument("--check", type=Path)
    args = parser.parse_args()

    images, drawn = icon_images()
    data = ico(images)
    if args.preview:
        preview(images, drawn, args.preview)
    if args.check:
        if args.check.read_bytes() != data:
            print(f"{args.check} differs from the drawing; run {Path(__file__).name} again",
                  file=sys.stderr)
            return 1
        return 0
    args.output.write_bytes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
