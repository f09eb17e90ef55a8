#!/usr/bin/env python3
"""Makes the Windows executable's icon from the same picture as the window icon.

Writes an .ico with seven sizes (16, 24, 32, 48, 64, 128 and 256 pixels), using only the
standard library: the sizes below 256 as 32-bit BMP images, the 256-pixel one as PNG, as
Windows expects them:
    python3 assets/make_ico.py assets/brimwheel.ico
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_icon  # noqa: E402

SIZES = (16, 24, 32, 48, 64, 128, 256)
SUPERSAMPLE = 4


def render(size):
    """The picture at `size` pixels, each the average of SUPERSAMPLE² samples of the
    256-pixel drawing (colour weighted by alpha), as rows of RGBA tuples, top first."""
    scale = make_icon.SIZE / size
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            if size == make_icon.SIZE:
                row.append(make_icon.pixel(x, y))
                continue
            acc = [0.0, 0.0, 0.0, 0.0]
            for j in range(SUPERSAMPLE):
                for i in range(SUPERSAMPLE):
                    sx = (x + (i + 0.5) / SUPERSAMPLE) * scale - 0.5
                    sy = (y + (j + 0.5) / SUPERSAMPLE) * scale - 0.5
                    r, g, b, a = make_icon.pixel(sx, sy)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SUPERSAMPLE * SUPERSAMPLE
            alpha = acc[3] / n
            if acc[3] > 0:
                colour = [int(round(c / acc[3])) for c in acc[:3]]
            else:
                colour = [0, 0, 0]
            row.append(tuple(colour) + (int(round(alpha)),))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + b"".join(struct.pack("BBBB", *p) for p in row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def bmp(rows):
    """A DIB as an .ico holds it: the header gives twice the height (colour + mask),
    rows bottom first in BGRA, then a 1-bit AND mask (all zero: alpha decides)."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(b"".join(struct.pack("BBBB", p[2], p[1], p[0], p[3]) for p in row) for row in reversed(rows))
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + b"\x00" * (mask_row * size)


def main(out):
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png(rows) if size >= 256 else bmp(rows)))
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, blob in images:
        dim = 0 if size >= 256 else size  # 0 stands for 256
        data += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    data += b"".join(blob for _, blob in images)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "brimwheel.ico")
