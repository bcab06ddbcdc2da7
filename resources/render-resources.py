#!/usr/bin/env python3
"""Draws the program's images from the SVG sources in icons-src/.

Writes img/*.png (icons, their greyed disabled variants and the style sheet's
decorations), img/texture.jpg (the tiled background) and tandrel.ico (the
Windows icon group). The results are committed, so building never needs this;
run it after changing a source.

Needs rsvg-convert (librsvg2-bin) and cjpeg (libjpeg-turbo-progs).
"""

import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCES = os.path.join(HERE, "icons-src")
IMAGES = os.path.join(HERE, "img")

# Icons that get a disabled variant: every colour of the normal artwork is
# swapped for a dull grey so that the state reads at a glance.
WITH_DISABLED = ["save", "undo", "redo", "zoom-in", "zoom-out", "normal-view", "zoom-to-fit", "view-diff"]
DISABLED_COLOURS = {
    "#E0E0E0": "#6E6E6E",
    "#4A9BE8": "#575757",
    "#5CC46A": "#575757",
    "#E8665F": "#575757",
    "#9A9A9A": "#555555",
    "#FAFAFA": "#7A7A7A",
}

ICON_SIZES_8BIT = [48, 32, 16]
ICON_SIZES_32BIT = [256, 48, 32, 16]


def render(svg_text, width, height, target):
    with tempfile.NamedTemporaryFile("w", suffix=".svg", delete=False) as source:
        source.write(svg_text)
    try:
        subprocess.run(["rsvg-convert", "-w", str(width), "-h", str(height), "-o", target, source.name], check=True)
    finally:
        os.unlink(source.name)


def svg_size(svg_text):
    head = svg_text[: svg_text.index(">")]
    width = int(head.split('width="')[1].split('"')[0])
    height = int(head.split('height="')[1].split('"')[0])
    return width, height


def read_png_rgba(path):
    """Decodes the 8-bit RGBA, non-interlaced PNG files that rsvg-convert writes."""
    with open(path, "rb") as file:
        data = file.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos : pos + 8])
        body = data[pos + 8 : pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour == 6 and interlace == 0, path
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, previous, offset = [], bytearray(stride), 0
    for _ in range(height):
        kind = raw[offset]
        line = bytearray(raw[offset + 1 : offset + 1 + stride])
        offset += 1 + stride
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            upper_left = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                estimate = left + up - upper_left
                pa, pb, pc = abs(estimate - left), abs(estimate - up), abs(estimate - upper_left)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else upper_left)
                line[i] = (line[i] + predictor) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def median_cut(colours, count):
    boxes = [colours]
    while len(boxes) < count:
        boxes.sort(key=len, reverse=True)
        box = boxes[0]
        if len(box) < 2:
            break
        ranges = [max(c[k] for c in box) - min(c[k] for c in box) for k in range(3)]
        channel = ranges.index(max(ranges))
        box = sorted(box, key=lambda c: c[channel])
        half = len(box) // 2
        boxes[0:1] = [box[:half], box[half:]]
    return [tuple(sum(c[k] for c in box) // len(box) for k in range(3)) for box in boxes if box]


def and_mask(width, height, rows):
    stride = ((width + 31) // 32) * 4
    mask = b""
    for y in reversed(range(height)):
        bits = bytearray(stride)
        for x in range(width):
            if rows[y][x * 4 + 3] < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return mask


def icon_image_8bit(width, height, rows):
    opaque = [tuple(rows[y][x * 4 : x * 4 + 3]) for y in range(height) for x in range(width) if rows[y][x * 4 + 3] >= 128]
    # Index 0 stays black for the transparent pixels that the mask hides.
    palette = [(0, 0, 0)] + median_cut(opaque, 255)
    palette += [(0, 0, 0)] * (256 - len(palette))
    cache = {}

    def nearest(colour):
        if colour not in cache:
            cache[colour] = min(
                range(1, 256), key=lambda i: sum((palette[i][k] - colour[k]) ** 2 for k in range(3))
            )
        return cache[colour]

    stride = (width + 3) // 4 * 4
    pixels = b""
    for y in reversed(range(height)):
        line = bytearray(stride)
        for x in range(width):
            if rows[y][x * 4 + 3] >= 128:
                line[x] = nearest(tuple(rows[y][x * 4 : x * 4 + 3]))
        pixels += bytes(line)
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 8, 0, len(pixels), 0, 0, 256, 0)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    return header + colours + pixels + and_mask(width, height, rows)


def icon_image_32bit(width, height, rows):
    pixels = b""
    for y in reversed(range(height)):
        line = rows[y]
        pixels += b"".join(bytes((line[i + 2], line[i + 1], line[i], line[i + 3])) for i in range(0, len(line), 4))
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, len(pixels), 0, 0, 0, 0)
    return header + pixels + and_mask(width, height, rows)


def write_ico(svg_text, target):
    entries = []
    with tempfile.TemporaryDirectory() as folder:
        for bits, sizes in ((8, ICON_SIZES_8BIT), (32, ICON_SIZES_32BIT)):
            for size in sizes:
                png = os.path.join(folder, f"{size}.png")
                render(svg_text, size, size, png)
                if bits == 32 and size == 256:
                    # The large image is stored as PNG, as Windows expects for 256 pixels.
                    with open(png, "rb") as file:
                        image = file.read()
                else:
                    width, height, rows = read_png_rgba(png)
                    maker = icon_image_8bit if bits == 8 else icon_image_32bit
                    image = maker(width, height, rows)
                entries.append((size, bits, image))
    offset = 6 + 16 * len(entries)
    directory, images = struct.pack("<HHH", 0, 1, len(entries)), b""
    for size, bits, image in entries:
        side = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, bits, len(image), offset)
        images += image
        offset += len(image)
    with open(target, "wb") as file:
        file.write(directory + images)


def write_texture(target, size=400, seed=7):
    """A dark, fine-grained texture that tiles without seams."""
    random.seed(seed)

    def periodic_noise(cells):
        grid = [[random.random() for _ in range(cells)] for _ in range(cells)]

        def value(x, y):
            fx, fy = x * cells / size, y * cells / size
            x0, y0 = int(fx), int(fy)
            tx, ty = fx - x0, fy - y0
            tx, ty = tx * tx * (3 - 2 * tx), ty * ty * (3 - 2 * ty)
            a, b = grid[y0 % cells][x0 % cells], grid[y0 % cells][(x0 + 1) % cells]
            c, d = grid[(y0 + 1) % cells][x0 % cells], grid[(y0 + 1) % cells][(x0 + 1) % cells]
            return (a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty

        return value

    octaves = [(periodic_noise(5), 5.0), (periodic_noise(20), 3.0), (periodic_noise(80), 2.0)]
    pixels = bytearray()
    for y in range(size):
        for x in range(size):
            level = 40.0
            for noise, weight in octaves:
                level += (noise(x, y) - 0.5) * weight
            # Faint horizontal brushing plus grain.
            level += math.sin((y + 3 * math.sin(2 * math.pi * x / size)) * 2 * math.pi * 40 / size) * 0.8
            level += random.uniform(-2.5, 2.5)
            grey = max(0, min(255, int(round(level))))
            pixels += bytes((grey, grey, min(255, grey + 2)))
    with tempfile.NamedTemporaryFile(suffix=".ppm", delete=False) as ppm:
        ppm.write(b"P6\n%d %d\n255\n" % (size, size) + bytes(pixels))
    try:
        with open(target, "wb") as out:
            subprocess.run(["cjpeg", "-quality", "92", "-optimize", ppm.name], stdout=out, check=True)
    finally:
        os.unlink(ppm.name)


def main():
    os.makedirs(IMAGES, exist_ok=True)
    for name in sorted(os.listdir(SOURCES)):
        if not name.endswith(".svg"):
            continue
        stem = name[:-4]
        with open(os.path.join(SOURCES, name), encoding="utf-8") as file:
            svg_text = file.read()
        width, height = svg_size(svg_text)
        render(svg_text, width, height, os.path.join(IMAGES, stem + ".png"))
        if stem in WITH_DISABLED:
            greyed = svg_text
            for colour, grey in DISABLED_COLOURS.items():
                greyed = greyed.replace(colour, grey)
            render(greyed, width, height, os.path.join(IMAGES, stem + "-disabled.png"))
        if stem == "app-icon":
            write_ico(svg_text, os.path.join(HERE, "tandrel.ico"))
    write_texture(os.path.join(IMAGES, "texture.jpg"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
