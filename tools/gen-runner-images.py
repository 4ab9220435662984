#!/usr/bin/env python3
"""Writes src/Files/Run/Run_ImageData.cpp: the runner's own images as one block of constant data.

Block: i32 image count, then per image (i32 byte size, i32 offset from the block's first byte),
then the images. Raw images are "RAW ", u32 width, u32 height, u32 0 and RGBA pixels; the rest are
PNG files. Image 15, the debug font, is drawn from the glyph shapes and the glyph table of
src/Files/Font/Font_Builtin.cpp, so the image and the table the text drawing reads always agree.

Run from the checkout's root: python3 tools/gen-runner-images.py [output]
"""
import math
import re
import struct
import sys
import zlib

FONT_SOURCE = "src/Files/Font/Font_Builtin.cpp"
OUTPUT = "src/Files/Run/Run_ImageData.cpp"
SIDE = 64


def read_font(path):
    text = open(path).read()
    shapes_text = text[text.index("kShapes[96][5]"):]
    shapes_text = shapes_text[:shapes_text.index("};")]
    shapes = [[int(v, 16) for v in re.findall(r"0x[0-9A-Fa-f]{2}", row)]
              for row in re.findall(r"\{([^{}]*)\}", shapes_text)]
    glyph_text = text[text.index("kDebugGlyphs[105][4]"):]
    glyph_text = glyph_text[:glyph_text.index("};")]
    glyphs = [[int(v) for v in row.split(",")] for row in re.findall(r"\{([-0-9, ]+)\}", glyph_text)]
    if len(shapes) != 96 or any(len(s) != 5 for s in shapes) or len(glyphs) != 105:
        sys.exit("unexpected font tables in " + path)
    return shapes, glyphs


def raw(width, height, alpha):
    """A raw image of white pixels whose alpha is alpha(x, y) in 0..1."""
    out = bytearray(b"RAW " + struct.pack("<III", width, height, 0))
    for y in range(height):
        for x in range(width):
            a = max(0.0, min(1.0, alpha(x, y)))
            out += bytes((255, 255, 255, int(round(a * 255))))
    return bytes(out)


def png(width, height, rgba_row):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + rgba_row(y) for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def noise(x, y, seed):
    """Smooth value noise in 0..1, the same on every machine."""
    def lattice(ix, iy):
        n = (ix * 374761393 + iy * 668265263 + seed * 2147483647) & 0xFFFFFFFF
        n = ((n ^ (n >> 13)) * 1274126177) & 0xFFFFFFFF
        return (n & 0xFFFF) / 65535.0
    ix, iy = int(math.floor(x)), int(math.floor(y))
    fx, fy = x - ix, y - iy
    sx, sy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
    top = lattice(ix, iy) * (1 - sx) + lattice(ix + 1, iy) * sx
    bottom = lattice(ix, iy + 1) * (1 - sx) + lattice(ix + 1, iy + 1) * sx
    return top * (1 - sy) + bottom * sy


def radius(x, y):
    """Distance of the pixel centre from the image centre, 1.0 at the edge's middle."""
    return math.hypot(x + 0.5 - SIDE / 2, y + 0.5 - SIDE / 2) / (SIDE / 2)


def star(x, y):
    dx, dy = x + 0.5 - SIDE / 2, y + 0.5 - SIDE / 2
    angle = math.atan2(dy, dx)
    reach = 0.45 + 0.5 * abs(math.cos(2.5 * angle)) ** 3  # five points
    return (reach - math.hypot(dx, dy) / (SIDE / 2)) * 16


def snow(x, y):
    dx, dy = x + 0.5 - SIDE / 2, y + 0.5 - SIDE / 2
    r = math.hypot(dx, dy) / (SIDE / 2)
    arm = min(abs(math.sin(3 * math.atan2(dy, dx))) * r * SIDE / 2, 3.0)
    return (1 - arm / 3) * (1 - r) * 3


def octaves(x, y, seed):
    return sum(noise(x / s, y / s, seed + s) / (i + 1) for i, s in enumerate((16, 8, 4))) / 1.83


SHAPES = [
    lambda x, y: 0.0,                                                         # 0: not used
    lambda x, y: 1.0 if 30 <= x <= 33 and 30 <= y <= 33 else 0.0,             # pixel
    lambda x, y: (1 - radius(x, y)) * 16,                                     # disk
    lambda x, y: 1.0,                                                         # square
    lambda x, y: 1.0 - abs(y + 0.5 - SIDE / 2) / 2.5,                         # line
    star,                                                                     # star
    lambda x, y: 1.0 - radius(x, y),                                          # circle
    lambda x, y: 1.0 - abs(radius(x, y) - 0.75) * 8,                          # ring
    lambda x, y: math.sqrt(max(0.0, 1 - radius(x, y) ** 2)),                  # sphere
    lambda x, y: max(0.0, 1 - radius(x, y)) ** 3,                             # flare
    lambda x, y: max(1 - abs(x + 0.5 - SIDE / 2) / 1.5, 1 - abs(y + 0.5 - SIDE / 2) / 1.5)
    * (1 - radius(x, y)),                                                     # spark
    lambda x, y: (1 - radius(x, y)) * (0.4 + octaves(x, y, 1)) * 2,           # explosion
    lambda x, y: (1 - radius(x, y)) * octaves(x, y, 2) * 2.5,                 # cloud
    lambda x, y: (1 - radius(x, y)) * octaves(x, y, 3) * 1.5,                 # smoke
    snow,                                                                     # snow
]


def font_image(shapes, glyphs, width=256, height=128):
    pixels = bytearray()
    for _ in range(width * height):
        pixels += b"\xff\xff\xff\x00"
    for index, (gx, gy, gw, gh) in enumerate(glyphs):
        ch = 32 + index
        if ch == 32:
            continue
        shape = shapes[min(ch, 127) - 32]  # characters beyond the shapes draw as a block
        # The ink starts at the glyph's left edge, as text placed at x starts there.
        dx, dy = 0, (gh - 7) // 2
        for col in range(5):
            for row in range(7):
                px, py = gx + dx + col, gy + dy + row
                if shape[col] >> row & 1 and 0 <= px < width and 0 <= py < height:
                    pixels[(py * width + px) * 4 + 3] = 255
    return b"RAW " + struct.pack("<III", width, height, 0) + bytes(pixels)


def diamond_row(y):
    row = bytearray()
    for x in range(SIDE):
        d = (abs(x + 0.5 - SIDE / 2) + abs(y + 0.5 - SIDE / 2)) / (SIDE / 2)
        row += bytes((255, 255, 255, int(round(max(0.0, min(1.0, (1 - d) * 8)) * 255))))
    return bytes(row)


def build_block(shapes, glyphs):
    images = [raw(SIDE, SIDE, f) for f in SHAPES]
    images.append(font_image(shapes, glyphs))
    images.append(png(SIDE, SIDE, diamond_row))
    images.append(png(1920, 1080, lambda y: bytes(1920 * 4)))
    header = 4 + 8 * len(images)
    table, data = b"", b""
    for image in images:
        table += struct.pack("<ii", len(image), header + len(data))
        data += image + b"\0" * (-len(image) % 4)  # each image starts on a 4-byte boundary
    return struct.pack("<i", len(images)) + table + data, images


def write_source(block, images, output):
    lines = [
        "// Generated by tools/gen-runner-images.py; do not edit.",
        "// " + ", ".join("%d: %d bytes" % (i, len(image)) for i, image in enumerate(images)),
        "#include \"Files/Run/Run_Image.h\"",
        "",
        "alignas(16) const uint8_t g_RunnerImageBlock[%d] = {" % len(block),
    ]
    for at in range(0, len(block), 40):
        lines.append(",".join(str(b) for b in block[at:at + 40]) + ",")
    lines += ["};", ""]
    with open(output, "w") as out:
        out.write("\n".join(lines))


def main():
    shapes, glyphs = read_font(FONT_SOURCE)
    block, images = build_block(shapes, glyphs)
    output = sys.argv[1] if len(sys.argv) > 1 else OUTPUT
    write_source(block, images, output)
    print("%s: %d images, %d bytes" % (output, len(images), len(block)))


if __name__ == "__main__":
    main()
