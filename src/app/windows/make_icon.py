#!/usr/bin/python3
"""Draws kamdol.ico: a red round button carrying a white power symbol, 32 x 32 pixels in the
16 colours of the standard Windows palette, with a transparency mask.

Written by hand in the ICO format (one 4-bit device-independent bitmap and its AND mask), so
the result depends on nothing but this script. Run it from anywhere:
    /usr/bin/python3 src/app/windows/make_icon.py
"""

import math
import os
import struct

SIZE = 32
SUBSAMPLES = 4  # per axis, to decide each pixel by what covers most of it

# The standard 16-colour palette, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
MAROON, RED, WHITE = 1, 9, 15
TRANSPARENT = None

CENTRE = SIZE / 2
DISC_RADIUS = 15.5
RIM_WIDTH = 1.6
RING_RADIUS = 8.6
STROKE = 3.0
GAP_DEGREES = 38  # each side of straight up, where the bar stands


def colour_at(x, y):
    """The colour of the drawing at a point, in pixel units from the top left."""
    dx, dy = x - CENTRE, y - CENTRE
    distance = math.hypot(dx, dy)
    if distance > DISC_RADIUS:
        return TRANSPARENT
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


def pixel(column, row):
    counts = {}
    for sy in range(SUBSAMPLES):
        for sx in range(SUBSAMPLES):
            c = colour_at(column + (sx + 0.5) / SUBSAMPLES, row + (sy + 0.5) / SUBSAMPLES)
            counts[c] = counts.get(c, 0) + 1
    return max(counts, key=counts.get)


def ico_bytes(pixels):
    xor_rows, and_rows = [], []
    for row in reversed(range(SIZE)):  # device-independent bitmaps run bottom up
        xor = bytearray()
        mask = 0
        for column in range(0, SIZE, 2):
            left, right = pixels[row][column], pixels[row][column + 1]
            xor.append(((left or 0) << 4) | (right or 0))
        for column in range(SIZE):
            if pixels[row][column] is TRANSPARENT:
                mask |= 1 << (SIZE - 1 - column)
        xor_rows.append(bytes(xor))
        and_rows.append(struct.pack(">I", mask))
    xor_data, and_data = b"".join(xor_rows), b"".join(and_rows)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    # The height counts the colour bitmap and the mask together.
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 4, 0,
                         len(xor_data) + len(and_data), 0, 0, len(PALETTE), 0)
    image = header + palette + xor_data + and_data
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, len(PALETTE), 0, 1, 4, len(image),
                        len(directory) + 16)
    return directory + entry + image


def main():
    pixels = [[pixel(column, row) for column in range(SIZE)] for row in range(SIZE)]
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kamdol.ico")
    with open(path, "wb") as out:
        out.write(ico_bytes(pixels))
    print(path)


if __name__ == "__main__":
    main()
