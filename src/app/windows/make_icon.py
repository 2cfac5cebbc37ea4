#!/usr/bin/python3
"""Draws Kamdol's icon: a red round button with a maroon rim carrying a white power symbol.

Writes, from one drawing:
  src/app/windows/kamdol.ico          32-bit images (alpha) at every size in SIZES; the
                                      256-pixel one PNG-compressed, as Windows Vista and later
                                      read it, the others as bitmaps with their AND mask
  packaging/linux/icons/kamdol-N.png  the same images for the hicolor icon theme
  src/app/linux/icons/kamdol-N.rgba   the images up to 64 pixels as the Linux program's
                                      built-in window icon: the bare pixels, rows top
                                      first, each pixel red, green, blue and alpha bytes
                                      (straight), so the program shows them without
                                      loading an image decoder

The drawing is defined on a 32 x 32 grid (as kamdol.svg is) and scaled; each pixel takes
the average of a grid of samples, so edges are smooth at every size. Written by hand in the
ICO and PNG formats with nothing but the standard library, so the output depends only on
this script and is the same byte for byte on every run. Run it from anywhere:
    /usr/bin/python3 src/app/windows/make_icon.py
"""

import math
import os
import struct
import zlib

SIZES = [16, 20, 24, 32, 40, 48, 64, 256]
WINDOW_ICON_SIZES = [size for size in SIZES if size <= 64]
PNG_SIZES = {256}  # sizes stored PNG-compressed inside the .ico

MAROON = (0x80, 0x00, 0x00)
RED = (0xFF, 0x00, 0x00)
WHITE = (0xFF, 0xFF, 0xFF)

# The drawing, in units of the 32 x 32 grid.
GRID = 32
CENTRE = GRID / 2
DISC_RADIUS = 15.5
RIM_WIDTH = 1.6
RING_RADIUS = 8.6
STROKE = 3.0
GAP_DEGREES = 38  # each side of straight up, where the bar stands


def colour_at(x, y):
    """The colour of the drawing at a point of the grid, or None outside it."""
    dx, dy = x - CENTRE, y - CENTRE
    distance = math.hypot(dx, dy)
    if distance > DISC_RADIUS:
        return None
    # The bar: from near the top of the ring down to the centre.
    if abs(dx) <= STROKE / 2 and -RING_RADIUS - 2.2 <= dy <= 1.0:
        return WHITE
    # The ring, open at the top.
    angle_from_top = math.degrees(math.atan2(dx, -dy))
    if abs(distance - RING_RADIUS) <= STROKE / 2 and abs(angle_from_top) >= GAP_DEGREES:
        return WHITE
    if distance > DISC_RADIUS - RIM_WIDTH:
        return MAROON
    return RED


def render(size):
    """Rows of (red, green, blue, alpha) pixels, top row first, straight (not premultiplied)."""
    samples = 8 if size <= 48 else 4
    scale = GRID / size
    rows = []
    for row in range(size):
        pixels = []
        for column in range(size):
            red = green = blue = covered = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((column + (sx + 0.5) / samples) * scale,
                                  (row + (sy + 0.5) / samples) * scale)
                    if c is not None:
                        red, green, blue, covered = red + c[0], green + c[1], blue + c[2], covered + 1
            if covered == 0:
                pixels.append((0, 0, 0, 0))
            else:
                pixels.append((round(red / covered), round(green / covered),
                               round(blue / covered), round(255 * covered / samples**2)))
        rows.append(pixels)
    return rows


def png_bytes(rows):
    size = len(rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def bitmap_bytes(rows):
    """A 32-bit device-independent bitmap as an .ico holds it: header, BGRA, AND mask."""
    size = len(rows)
    colour, mask = bytearray(), bytearray()
    mask_stride = (size + 31) // 32 * 4
    for row in reversed(rows):  # device-independent bitmaps run bottom up
        bits = bytearray(mask_stride)
        for column, (r, g, b, a) in enumerate(row):
            colour += bytes((b, g, r, a))
            if a == 0:  # for readers that ignore the alpha channel
                bits[column // 8] |= 0x80 >> (column % 8)
        mask += bits
    # The height counts the colour bitmap and the mask together.
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(colour) + len(mask),
                         0, 0, 0, 0)
    return header + bytes(colour) + bytes(mask)


def ico_bytes(images):
    """images: (size, bytes of the image) in the order of the directory."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        side = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
        data += image
    return directory + entries + data


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    icons = os.path.normpath(os.path.join(here, "..", "..", "..", "packaging", "linux", "icons"))
    window_icons = os.path.normpath(os.path.join(here, "..", "linux", "icons"))
    os.makedirs(icons, exist_ok=True)
    os.makedirs(window_icons, exist_ok=True)
    images = []
    for size in SIZES:
        rows = render(size)
        png = png_bytes(rows)
        path = os.path.join(icons, "kamdol-%d.png" % size)
        with open(path, "wb") as out:
            out.write(png)
        print(path)
        if size in WINDOW_ICON_SIZES:
            path = os.path.join(window_icons, "kamdol-%d.rgba" % size)
            with open(path, "wb") as out:
                out.write(bytes(v for row in rows for pixel in row for v in pixel))
            print(path)
        images.append((size, png if size in PNG_SIZES else bitmap_bytes(rows)))
    path = os.path.join(here, "kamdol.ico")
    with open(path, "wb") as out:
        out.write(ico_bytes(images))
    print(path)


if __name__ == "__main__":
    main()
