#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Regenerates Keywarden's binary assets, byte for byte.

Usage: make-assets.py [OUTPUT_DIR]     (default: the directory of this script)

Writes:
  profile.jpg                      140x140 baseline JPEG, JFIF 1.01, 4:2:0, 96 dpi
  profile@2x.jpg                   the same drawing at 280x280, 192 dpi
  keywarden.ico                    32x32 1 bpp, 32x32 4 bpp, 16x16 4 bpp
  icon-32x32-1bit.bin              the three icon DIBs, bare, for keywarden.rc
  icon-32x32-4bit.bin
  icon-16x16-4bit.bin
  icon-group.bin                   GRPICONDIR naming RT_ICON ids 30001..30003
  icons/hicolor/NxN/apps/keywarden.png   N = 16, 22, 24, 32, 48, 64, 128, 256

Everything is drawn and encoded here with the standard library only, so the
output depends on nothing but this file (and zlib for the PNGs).
"""

import math
import os
import struct
import sys
import zlib

# --------------------------------------------------------------------------
# The icon: an application window with a title bar.

# Standard Windows 16-colour palette, in its usual order.
PALETTE16 = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, NAVY, SILVER, GREY, RED, BLUE, WHITE = 0, 4, 7, 8, 9, 12, 15
PALETTE2 = [(0, 0, 0), (0xFF, 0xFF, 0xFF)]
# How the 16-colour drawing maps onto black (0) and white (1).
TO_MONO = {BLACK: 0, NAVY: 0, GREY: 0, BLUE: 0, SILVER: 1, RED: 1, WHITE: 1}

# Per size: window box (left, top, right, bottom, inclusive), shadow offset,
# title bar height, title-bar button size and the gap between buttons.
# The outline is `line` pixels wide (1 unless given), so that the big sizes are drawn at their
# size rather than blown up from a small one.
WINDOW_LAYOUT = {
    16: dict(box=(0, 1, 14, 13), shadow=1, title=4, button=2, gap=1, buttons=1),
    22: dict(box=(0, 2, 19, 19), shadow=1, title=5, button=3, gap=1, buttons=3),
    24: dict(box=(1, 2, 21, 20), shadow=2, title=5, button=3, gap=1, buttons=3),
    32: dict(box=(1, 3, 29, 28), shadow=2, title=6, button=4, gap=1, buttons=3),
    48: dict(box=(1, 4, 44, 42), shadow=3, title=8, button=6, gap=2, buttons=3),
    64: dict(box=(2, 6, 59, 57), shadow=4, title=12, button=8, gap=2, buttons=3),
    128: dict(box=(4, 12, 119, 115), shadow=8, title=24, button=16, gap=4, buttons=3, line=2),
    256: dict(box=(8, 24, 239, 231), shadow=16, title=48, button=32, gap=8, buttons=3, line=4),
}
PNG_SIZES = sorted(WINDOW_LAYOUT)


def draw_window(size):
    """Returns rows (top first) of palette indices; None is transparent."""
    lay = WINDOW_LAYOUT[size]
    px = [[None] * size for _ in range(size)]

    def fill(x0, y0, x1, y1, colour):
        for y in range(max(y0, 0), min(y1, size - 1) + 1):
            for x in range(max(x0, 0), min(x1, size - 1) + 1):
                px[y][x] = colour

    left, top, right, bottom = lay["box"]
    sh = lay["shadow"]
    line = lay.get("line", 1)
    fill(left + sh, top + sh, right + sh, bottom + sh, GREY)
    fill(left, top, right, bottom, BLACK)
    fill(left + line, top + line, right - line, bottom - line, WHITE)
    t0, t1 = top + line, top + line - 1 + lay["title"]
    fill(left + line, t0, right - line, t1, NAVY)

    # Buttons at the right end of the title bar; the rightmost closes.
    b, gap = lay["button"], lay["gap"]
    by0 = t0 + (lay["title"] - b) // 2
    bx1 = right - line - max(1, b // 4)
    for i in range(lay["buttons"]):
        fill(bx1 - b + 1, by0, bx1, by0 + b - 1, RED if i == 0 and size > 16 else SILVER)
        if b >= 4:  # a dark glyph in the middle of bigger buttons
            g = 2 + b % 2 if b < 8 else b // 2
            cx0 = bx1 - b + 1 + (b - g) // 2
            cy0 = by0 + (b - g) // 2
            fill(cx0, cy0, cx0 + g - 1, cy0 + g - 1, WHITE if i == 0 else BLACK)
        bx1 -= b + gap

    if size > 16:
        # Caption text in the title bar, text lines in the client area.
        unit = max(1, size // 16)
        cap_h = unit
        cy = t0 + (lay["title"] - cap_h) // 2
        fill(left + 2 * unit, cy, left + 6 * unit - 1, cy + cap_h - 1, WHITE)
        button_top = bottom - 3 * unit
        y = t1 + 2 * unit
        width = right - left - 4 * unit
        for frac in (0.70, 0.55, 0.78):
            if y + unit - 1 >= button_top - unit:
                break
            fill(left + 2 * unit, y, left + 2 * unit + int(width * frac) - 1,
                 y + unit - 1, GREY)
            y += 2 * unit
        # A blue push button in the lower right corner of the client area.
        fill(right - 6 * unit, button_top, right - 2 * unit, bottom - 2 * unit, BLUE)
    else:
        # At 16 px: two short text lines.
        fill(left + 2, t1 + 2, left + 9, t1 + 2, GREY)
        fill(left + 2, t1 + 4, left + 7, t1 + 4, GREY)
    return px


def dib(pixels, bpp):
    """A BMP DIB for an icon: header, palette, XOR bitmap, AND mask."""
    h = len(pixels)
    w = len(pixels[0])
    palette = PALETTE2 if bpp == 1 else PALETTE16

    def packed_rows(values_of_row, bits):
        out = bytearray()
        stride = ((w * bits + 31) // 32) * 4
        for row in reversed(pixels):  # bottom-up
            acc, nbits, line = 0, 0, bytearray()
            for v in values_of_row(row):
                acc = (acc << bits) | v
                nbits += bits
                if nbits == 8:
                    line.append(acc)
                    acc, nbits = 0, 0
            if nbits:
                line.append(acc << (8 - nbits))
            line.extend(b"\0" * (stride - len(line)))
            out += line
        return bytes(out)

    def colour(p):
        if p is None:
            return 0  # transparent: black in the XOR bitmap, 1 in the mask
        return TO_MONO[p] if bpp == 1 else p

    xor = packed_rows(lambda row: [colour(p) for p in row], bpp)
    mask = packed_rows(lambda row: [1 if p is None else 0 for p in row], 1)
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, bpp, 0,
                         len(xor) + len(mask), 0, 0, 0, 0)
    pal = b"".join(struct.pack("BBBB", b_, g, r, 0) for (r, g, b_) in palette)
    return header + pal + xor + mask


ICON_IMAGES = [  # (file name of the bare DIB, size, bits per pixel, resource id)
    ("icon-32x32-1bit.bin", 32, 1, 30001),
    ("icon-32x32-4bit.bin", 32, 4, 30002),
    ("icon-16x16-4bit.bin", 16, 4, 30003),
]


def make_icons():
    dibs = [dib(draw_window(size), bpp) for (_, size, bpp, _) in ICON_IMAGES]
    n = len(dibs)
    ico = bytearray(struct.pack("<HHH", 0, 1, n))
    group = bytearray(struct.pack("<HHH", 0, 1, n))
    offset = 6 + 16 * n
    for (_, size, bpp, res_id), data in zip(ICON_IMAGES, dibs):
        colours = 1 << bpp
        ico += struct.pack("<BBBBHHII", size, size, colours, 0, 1, bpp, len(data), offset)
        group += struct.pack("<BBBBHHIH", size, size, colours, 0, 1, bpp, len(data), res_id)
        offset += len(data)
    for data in dibs:
        ico += data
    files = {"keywarden.ico": bytes(ico), "icon-group.bin": bytes(group)}
    for (name, _, _, _), data in zip(ICON_IMAGES, dibs):
        files[name] = data
    return files


def png(pixels_rgba):
    h = len(pixels_rgba)
    w = len(pixels_rgba[0])
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in pixels_rgba)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def make_pngs():
    files = {}
    for size in PNG_SIZES:
        rgba = [[(0, 0, 0, 0) if p is None else PALETTE16[p] + (255,) for p in row]
                for row in draw_window(size)]
        files["icons/hicolor/%dx%d/apps/keywarden.png" % (size, size)] = png(rgba)
    return files


# --------------------------------------------------------------------------
# The profile picture: a stylised head and shoulders on a round backdrop.

PROFILE_SIZE = 140


def _in_ellipse(x, y, cx, cy, rx, ry):
    dx, dy = (x - cx) / rx, (y - cy) / ry
    return dx * dx + dy * dy <= 1.0


def _in_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def _mix(c0, c1, t):
    return tuple(a + (b - a) * t for a, b in zip(c0, c1))


def profile_sample(x, y):
    """Colour (floats 0..255) of the picture at point (x, y)."""
    n = PROFILE_SIZE
    # Background: a diagonal gradient from deep teal to plum.
    t = (x + y) / (2.0 * n)
    colour = _mix((32, 96, 120), (96, 56, 112), t)
    cx, cy, r = 70.0, 70.0, 62.0
    d = math.hypot(x - cx, y - cy)
    if d > r + 2.0:
        return colour
    if d > r:
        return (236, 228, 214)  # a thin light ring around the backdrop
    # Backdrop: a soft sunlit disc, lighter towards the upper left.
    k = min(1.0, math.hypot(x - 48.0, y - 40.0) / 110.0)
    colour = _mix((255, 226, 170), (242, 170, 120), k)
    skin = (246, 208, 176)
    skin_shade = (222, 172, 140)
    hair = (74, 48, 44)
    jumper = (44, 110, 140)
    jumper_light = (64, 140, 168)
    if _in_ellipse(x, y, 70, 140, 52, 42):
        colour = jumper_light if x < 70 - (y - 98) * 0.2 - 18 else jumper
        if _in_triangle(x, y, (58, 99), (82, 99), (70, 114)):
            colour = skin_shade
    if 60.5 <= x <= 79.5 and 74 <= y <= 101:
        colour = skin_shade
    if _in_ellipse(x, y, 70, 52, 26, 25):
        colour = hair
    if _in_ellipse(x, y, 70, 62, 21, 24) and not _in_ellipse(x, y, 62, 36, 26, 11):
        colour = skin
        if _in_ellipse(x, y, 58, 72, 5.5, 3.5) or _in_ellipse(x, y, 82, 72, 5.5, 3.5):
            colour = _mix(skin, (240, 150, 140), 0.5)  # cheeks
    return colour


def draw_profile(scale=1):
    """The picture at `scale` pixels to each of its 140 x 140 points (2 for high-density
    screens), with the same 4 x 4 samples in every pixel."""
    n = PROFILE_SIZE * scale
    ss = 4  # supersampling per axis
    rows = []
    for py in range(n):
        row = []
        for px in range(n):
            acc = [0.0, 0.0, 0.0]
            for j in range(ss):
                for i in range(ss):
                    c = profile_sample((px + (i + 0.5) / ss) / scale,
                                       (py + (j + 0.5) / ss) / scale)
                    acc[0] += c[0]
                    acc[1] += c[1]
                    acc[2] += c[2]
            row.append(tuple(a / (ss * ss) for a in acc))
        rows.append(row)
    return rows


# --------------------------------------------------------------------------
# Baseline JPEG encoder (sequential DCT, Huffman, 8-bit).

def _zigzag():
    order = []
    for s in range(15):
        cells = [(r, s - r) for r in range(8) if 0 <= s - r < 8]
        if s % 2 == 0:
            cells.reverse()  # even diagonals run from bottom-left to top-right
        order.extend(r * 8 + c for r, c in cells)
    return order


ZIGZAG = _zigzag()

LUMA_QUANT = [
    16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
]
CHROMA_QUANT = [
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
] + [99] * 32


def _scaled_quant(table, quality):
    scale = 5000 // quality if quality < 50 else 200 - 2 * quality
    return [min(255, max(1, (q * scale + 50) // 100)) for q in table]


def _ac_values(head):
    """`head`, then every other run/size symbol in ascending order."""
    vals = list(head)
    seen = set(vals)
    for run in range(16):
        for size in range(1, 11):
            sym = (run << 4) | size
            if sym not in seen:
                vals.append(sym)
                seen.add(sym)
    return vals


# Huffman tables (code-length counts, symbols) as suggested for baseline JPEG.
DC_LUMA = ([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], list(range(12)))
DC_CHROMA = ([0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], list(range(12)))
AC_LUMA = ([0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D], _ac_values([
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06,
    0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08,
    0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A]))
AC_CHROMA = ([0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77], _ac_values([
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41,
    0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91,
    0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1,
    0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26,
    0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A]))


def _huffman_codes(table):
    counts, symbols = table
    assert sum(counts) == len(symbols) == len(set(symbols))
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(counts[length - 1]):
            codes[symbols[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


class _BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def write(self, value, length):
        self.acc = (self.acc << length) | (value & ((1 << length) - 1))
        self.n += length
        while self.n >= 8:
            self.n -= 8
            byte = (self.acc >> self.n) & 0xFF
            self.out.append(byte)
            if byte == 0xFF:
                self.out.append(0)  # byte stuffing
        self.acc &= (1 << self.n) - 1

    def flush(self):
        if self.n:
            self.write((1 << (8 - self.n)) - 1, 8 - self.n)  # pad with 1 bits


_DCT = [[(math.sqrt(0.5) if u == 0 else 1.0) * 0.5 * math.cos((2 * x + 1) * u * math.pi / 16)
         for x in range(8)] for u in range(8)]


def _fdct(block):
    """block: 64 level-shifted samples, row-major; returns 64 coefficients."""
    tmp = [0.0] * 64
    for y in range(8):
        row = block[y * 8:y * 8 + 8]
        for u in range(8):
            a = _DCT[u]
            tmp[y * 8 + u] = sum(a[x] * row[x] for x in range(8))
    out = [0.0] * 64
    for u in range(8):
        for v in range(8):
            a = _DCT[v]
            out[v * 8 + u] = sum(a[y] * tmp[y * 8 + u] for y in range(8))
    return out


def _encode_block(bw, block, quant, prev_dc, dc_codes, ac_codes):
    coef = _fdct(block)
    q = [int(math.floor(coef[ZIGZAG[i]] / quant[i] + 0.5)) for i in range(64)]

    def emit(codes, symbol, value, size):
        code, length = codes[symbol]
        bw.write(code, length)
        if size:
            bw.write(value if value >= 0 else value + (1 << size) - 1, size)

    diff = q[0] - prev_dc
    size = abs(diff).bit_length()
    emit(dc_codes, size, diff, size)
    run = 0
    for i in range(1, 64):
        v = q[i]
        if v == 0:
            run += 1
            continue
        while run > 15:
            emit(ac_codes, 0xF0, 0, 0)
            run -= 16
        size = abs(v).bit_length()
        emit(ac_codes, (run << 4) | size, v, size)
        run = 0
    if run:
        emit(ac_codes, 0x00, 0, 0)
    return q[0]


def jpeg(rgb_rows, quality=90, dpi=96):
    h = len(rgb_rows)
    w = len(rgb_rows[0])
    mw, mh = (w + 15) // 16 * 16, (h + 15) // 16 * 16

    # Colour conversion (JFIF), padded to whole MCUs by repeating the edges.
    planes = [[[0.0] * mw for _ in range(mh)] for _ in range(3)]
    for y in range(mh):
        src = rgb_rows[min(y, h - 1)]
        for x in range(mw):
            r, g, b = src[min(x, w - 1)]
            planes[0][y][x] = 0.299 * r + 0.587 * g + 0.114 * b
            planes[1][y][x] = -0.168736 * r - 0.331264 * g + 0.5 * b + 128.0
            planes[2][y][x] = 0.5 * r - 0.418688 * g - 0.081312 * b + 128.0

    def clamp(v):
        return min(255.0, max(0.0, v))

    luma = [[clamp(v) for v in row] for row in planes[0]]
    chroma = []
    for p in planes[1:]:
        chroma.append([[clamp((p[2 * y][2 * x] + p[2 * y][2 * x + 1]
                               + p[2 * y + 1][2 * x] + p[2 * y + 1][2 * x + 1]) / 4.0)
                        for x in range(mw // 2)] for y in range(mh // 2)])

    def block(plane, bx, by):
        return [plane[by + j][bx + i] - 128.0 for j in range(8) for i in range(8)]

    qy = _scaled_quant(LUMA_QUANT, quality)
    qc = _scaled_quant(CHROMA_QUANT, quality)
    dcl, acl = _huffman_codes(DC_LUMA), _huffman_codes(AC_LUMA)
    dcc, acc = _huffman_codes(DC_CHROMA), _huffman_codes(AC_CHROMA)

    bw = _BitWriter()
    prev = [0, 0, 0]
    for my in range(0, mh, 16):
        for mx in range(0, mw, 16):
            for (dx, dy) in ((0, 0), (8, 0), (0, 8), (8, 8)):
                prev[0] = _encode_block(bw, block(luma, mx + dx, my + dy), qy, prev[0], dcl, acl)
            for c in (0, 1):
                prev[c + 1] = _encode_block(bw, block(chroma[c], mx // 2, my // 2), qc,
                                            prev[c + 1], dcc, acc)
    bw.flush()

    def segment(marker, payload):
        return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload

    def dht(cls_id, table):
        counts, symbols = table
        return bytes([cls_id]) + bytes(counts) + bytes(symbols)

    out = bytearray(b"\xFF\xD8")
    out += segment(0xE0, b"JFIF\0" + struct.pack(">BBBHHBB", 1, 1, 1, dpi, dpi, 0, 0))
    out += segment(0xDB, b"\x00" + bytes(qy) + b"\x01" + bytes(qc))
    out += segment(0xC0, struct.pack(">BHHB", 8, h, w, 3)
                   + bytes([1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1]))
    out += segment(0xC4, dht(0x00, DC_LUMA) + dht(0x10, AC_LUMA)
                   + dht(0x01, DC_CHROMA) + dht(0x11, AC_CHROMA))
    out += segment(0xDA, bytes([3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0]))
    out += bw.out
    out += b"\xFF\xD9"
    return bytes(out)


# --------------------------------------------------------------------------

def main(argv):
    if len(argv) > 2:
        sys.stderr.write("usage: make-assets.py [OUTPUT_DIR]\n")
        return 2
    outdir = argv[1] if len(argv) == 2 else os.path.dirname(os.path.abspath(__file__))
    files = {}
    files.update(make_icons())
    files.update(make_pngs())
    files["profile.jpg"] = jpeg(draw_profile())
    # The same drawing for a device pixel ratio of 2; its density says it covers the same inches.
    files["profile@2x.jpg"] = jpeg(draw_profile(2), dpi=192)
    for name in sorted(files):
        path = os.path.join(outdir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(files[name])
        print("wrote %s (%d bytes)" % (path, len(files[name])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
