#!/usr/bin/env python3
"""Draws zorfwupdate's window icon (firmware.ico): a chip with a download arrow.

Run by hand after changing the drawing; the .ico is kept in the tree.
"""
import struct
import sys

BLUE = (0x80, 0xBF, 0xFF)
CHIP = (0x3C, 0x3C, 0x3C)
PIN = (0xC8, 0xC8, 0xC8)
BACK = (0x28, 0x28, 0x28)
EDGE = (0x5A, 0x5A, 0x5A)


def rounded(x, y, x0, y0, x1, y1, r):
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def arrow(x, y):
    # Shaft and head pointing down, centred on the chip.
    if 0.44 <= x <= 0.56 and 0.22 <= y <= 0.56:
        return True
    return 0.56 <= y <= 0.80 and abs(x - 0.5) <= (0.80 - y) * 0.95


def colour(x, y):
    """Colour (r, g, b, a) of the point (x, y) in the unit square."""
    if arrow(x, y):
        return BLUE + (255,)
    if rounded(x, y, 0.27, 0.27, 0.73, 0.73, 0.05):
        return CHIP + (255,)
    for i in range(4):
        p = 0.33 + i * 0.11
        if abs(y - p) <= 0.025 and (0.16 <= x <= 0.27 or 0.73 <= x <= 0.84):
            return PIN + (255,)
        if abs(x - p) <= 0.025 and (0.16 <= y <= 0.27 or 0.73 <= y <= 0.84):
            return PIN + (255,)
    if rounded(x, y, 0.04, 0.04, 0.96, 0.96, 0.16):
        inner = rounded(x, y, 0.07, 0.07, 0.93, 0.93, 0.13)
        return (BACK if inner else EDGE) + (255,)
    return (0, 0, 0, 0)


def render(size, samples=4):
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = colour((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    for k in range(3):
                        acc[k] += c[k] * c[3]
                    acc[3] += c[3]
            a = acc[3] / (samples * samples)
            rgb = [int(acc[k] / acc[3]) if acc[3] else 0 for k in range(3)]
            row.append((rgb[0], rgb[1], rgb[2], int(a)))
        rows.append(row)
    return rows


def bmp_entry(size):
    pixels = render(size)
    head = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    body = bytearray()
    for row in reversed(pixels):  # bottom-up
        for r, g, b, a in row:
            body += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    for row in reversed(pixels):
        bits = bytearray(mask_row)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        body += bits
    return head + bytes(body)


def main(path):
    sizes = [16, 32, 48]
    entries = [bmp_entry(s) for s in sizes]
    out = struct.pack('<HHH', 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, e in zip(sizes, entries):
        out += struct.pack('<BBBBHHII', s, s, 0, 0, 1, 32, len(e), offset)
        offset += len(e)
    for e in entries:
        out += e
    with open(path, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'firmware.ico')
