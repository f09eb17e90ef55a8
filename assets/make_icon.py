#!/usr/bin/env python3
"""Draws the launcher's window icon: an orange wheel on a dark rounded square.

Writes a 256 x 256 RGBA PNG (8 bits per channel, not interlaced) with only the standard
library, so that the picture can be made again on any machine:
    python3 assets/make_icon.py assets/icon-256.png
"""
import math
import struct
import sys
import zlib

SIZE = 256
ORANGE = (0xFF, 0x8A, 0x1F)
DARK = (0x24, 0x21, 0x2C)
LIGHT = (0xF4, 0xEF, 0xE6)


def coverage(d, edge):
    """Anti-aliased coverage of a pixel whose centre is d from an edge at `edge`."""
    return max(0.0, min(1.0, edge - d + 0.5))


def pixel(x, y):
    cx = cy = (SIZE - 1) / 2
    # Rounded square background.
    r_corner = 48
    qx = max(abs(x - cx) - (SIZE / 2 - r_corner), 0)
    qy = max(abs(y - cy) - (SIZE / 2 - r_corner), 0)
    bg_alpha = coverage(math.hypot(qx, qy), r_corner)
    colour = list(DARK)
    dx, dy = x - cx, y - cy
    d = math.hypot(dx, dy)
    # Tyre ring.
    ring = min(coverage(d, 100), coverage(-d, -70))
    # Hub.
    hub = coverage(d, 22)
    # Six spokes.
    angle = math.atan2(dy, dx)
    spoke_dist = min(abs(d * math.sin(angle - k * math.pi / 3)) for k in range(6))
    spoke = coverage(spoke_dist, 7) if d < 74 else 0.0
    wheel = max(ring, hub, spoke)
    colour = [c * (1 - wheel) + o * wheel for c, o in zip(colour, ORANGE)]
    # A light glint on the tyre.
    glint = coverage(math.hypot(x - (cx - 55), y - (cy - 55)), 9) * ring
    colour = [c * (1 - glint) + l * glint for c, l in zip(colour, LIGHT)]
    return tuple(int(round(c)) for c in colour) + (int(round(255 * bg_alpha)),)


def main(out):
    rows = b"".join(
        b"\x00" + b"".join(struct.pack("BBBB", *pixel(x, y)) for x in range(SIZE)) for y in range(SIZE)
    )

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9))
    png += chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "icon-256.png")
