#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the headers and structure of Keywarden's assets.

Usage: check_assets.py [--part headers|reproducible] [ASSETS_DIR [RC VERSION METAINFO]]
                                         (default: both parts, ../assets next to this file)

RC is keywarden.rc as the build made it from keywarden.rc.in, for the project's VERSION (four
numbers at most: 1.0.0.0), and METAINFO the AppStream metainfo as the build made it from its
.in, with the releases; without them the resource script is not compiled and the metainfo is
checked without its releases.

headers: parses profile.jpg, keywarden.ico, the hicolor PNGs, the desktop entry and the
AppStream metainfo; compiles keywarden.rc, as the build made it, with windres (when installed)
and inspects the .res.
reproducible: reruns make-assets.py into a temporary directory and compares the output with
the committed files; it encodes every picture in pure Python, most of the time of the whole.
Prints every failure and exits 1 if there was any.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zlib

FAILURES = []


def fail(msg):
    FAILURES.append(msg)
    print("FAIL: " + msg)


def expect(cond, msg):
    if not cond:
        fail(msg)
    return cond


def expect_eq(actual, wanted, what):
    return expect(actual == wanted, "%s: got %r, want %r" % (what, actual, wanted))


def read(path):
    with open(path, "rb") as f:
        return f.read()


STANDARD_16 = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK_WHITE = [(0, 0, 0), (0xFF, 0xFF, 0xFF)]

# The desktop entry and the metainfo are named by the application's id.
APP_ID = "io.github.keywarden.keywarden"
DESKTOP = APP_ID + ".desktop"
METAINFO = APP_ID + ".metainfo.xml.in"

# The icon's images, in file order: (width = height, bits per pixel, RT_ICON id).
ICON_IMAGES = [(32, 1, 30001), (32, 4, 30002), (16, 4, 30003)]

# Every size of the window's icon, so that no size is made from another.
PNG_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)

GENERATED = [
    "profile.jpg",
    "profile@2x.jpg",
    "keywarden.ico",
    "icon-32x32-1bit.bin",
    "icon-32x32-4bit.bin",
    "icon-16x16-4bit.bin",
    "icon-group.bin",
] + ["icons/hicolor/%dx%d/apps/keywarden.png" % (n, n) for n in PNG_SIZES]


# --------------------------------------------------------------------------
# JPEG

def jpeg_segments(data):
    """Yields (marker, payload) up to and including SOS, then ('scan', bytes)
    and ('EOI', b'') when the entropy-coded data ends in EOI."""
    if data[:2] != b"\xFF\xD8":
        raise ValueError("does not start with SOI")
    pos = 2
    while True:
        if pos + 4 > len(data) or data[pos] != 0xFF:
            raise ValueError("no marker at offset %d" % pos)
        marker = data[pos + 1]
        length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
        if length < 2 or pos + 2 + length > len(data):
            raise ValueError("segment %02X at %d overruns the file" % (marker, pos))
        yield marker, data[pos + 4:pos + 2 + length]
        pos += 2 + length
        if marker == 0xDA:
            break
    start = pos
    while pos + 1 < len(data):
        if data[pos] == 0xFF and data[pos + 1] != 0x00 and not 0xD0 <= data[pos + 1] <= 0xD7:
            break
        pos += 1
    yield "scan", data[start:pos]
    if data[pos:pos + 2] == b"\xFF\xD9":
        yield "EOI", data[pos + 2:]


def check_jpeg(path, width, height, dpi=96):
    data = read(path)
    try:
        segments = list(jpeg_segments(data))
    except ValueError as e:
        fail("%s: %s" % (path, e))
        return
    markers = [m for m, _ in segments]
    if not expect(markers[0] == 0xE0, "%s: APP0 must follow SOI" % path):
        return
    app0 = segments[0][1]
    expect_eq(app0[:5], b"JFIF\0", path + " APP0 identifier")
    if len(app0) >= 14:
        major, minor, units, xd, yd, tw, th = struct.unpack(">BBBHHBB", app0[5:14])
        expect_eq((major, minor), (1, 1), path + " JFIF version")
        expect_eq(units, 1, path + " density units (1 = dots per inch)")
        expect_eq((xd, yd), (dpi, dpi), path + " density")
        expect_eq(len(app0), 14 + 3 * tw * th, path + " APP0 length for its thumbnail")
    else:
        fail("%s: APP0 too short (%d bytes)" % (path, len(app0)))

    frames = [(m, p) for m, p in segments if isinstance(m, int)
              and 0xC0 <= m <= 0xCF and m not in (0xC4, 0xC8, 0xCC)]
    expect(0xC2 not in markers, path + ": has SOF2 (progressive)")
    expect_eq([m for m, _ in frames], [0xC0], path + " frame markers (baseline SOF0 only)")
    if not frames or frames[0][0] != 0xC0:
        return
    sof = frames[0][1]
    precision, h, w, ncomp = struct.unpack(">BHHB", sof[:6])
    expect_eq(precision, 8, path + " sample precision")
    expect_eq((w, h), (width, height), path + " width x height")
    expect_eq(ncomp, 3, path + " number of components")
    comps = [tuple(sof[6 + 3 * i:9 + 3 * i]) for i in range(ncomp)]
    expect_eq(len(sof), 6 + 3 * ncomp, path + " SOF0 length")
    expect_eq([(c[0], c[1]) for c in comps], [(1, 0x22), (2, 0x11), (3, 0x11)],
              path + " component ids and sampling factors (4:2:0)")

    quant = set()
    huff = set()
    for m, p in segments:
        if m == 0xDB:
            i = 0
            while i < len(p):
                pq, tq = p[i] >> 4, p[i] & 15
                expect_eq(pq, 0, path + " DQT precision (8-bit for baseline)")
                quant.add(tq)
                i += 1 + 64 * (pq + 1)
            expect_eq(i, len(p), path + " DQT length")
        elif m == 0xC4:
            i = 0
            while i + 17 <= len(p):
                huff.add(p[i])
                i += 17 + sum(p[i + 1:i + 17])
            expect_eq(i, len(p), path + " DHT length")
    for c in comps:
        expect(c[2] in quant, "%s: component %d uses undefined quantisation table %d"
               % (path, c[0], c[2]))
    sos = segments[markers.index(0xDA)][1]
    ns = sos[0]
    expect_eq(ns, 3, path + " components in the scan")
    expect_eq(len(sos), 4 + 2 * ns, path + " SOS length")
    for i in range(ns):
        cid, tables = sos[1 + 2 * i], sos[2 + 2 * i]
        expect(tables >> 4 in huff,
               "%s: scan component %d: no DC table %d" % (path, cid, tables >> 4))
        expect(0x10 | (tables & 15) in huff,
               "%s: scan component %d: no AC table %d" % (path, cid, tables & 15))
    expect_eq(tuple(sos[1 + 2 * ns:]), (0, 63, 0), path + " SOS Ss, Se, Ah/Al")
    expect(markers[-1] == "EOI", path + ": entropy-coded data does not end in EOI")
    if markers[-1] == "EOI":
        expect_eq(segments[-1][1], b"", path + " bytes after EOI")
    scan = segments[markers.index("scan")][1]
    expect(len(scan) > 100, path + ": entropy-coded data is nearly empty")

    # A real decoder must accept it, without warnings.
    convert = shutil.which("convert")
    if convert:
        r = subprocess.run([convert, path, "-format", "%w %h %[colorspace]", "info:"],
                           capture_output=True, text=True)
        expect(r.returncode == 0 and not r.stderr.strip(),
               "%s: ImageMagick cannot decode it cleanly: %s" % (path, r.stderr.strip()))
        expect_eq(r.stdout.split()[:2], [str(width), str(height)],
                  path + " size as decoded by ImageMagick")


def decoded_rgb(path, *options):
    """The picture's RGB bytes as ImageMagick decodes it, after `options` (-scale 50%, ...)."""
    r = subprocess.run(["convert", path, *options, "-depth", "8", "rgb:-"], capture_output=True)
    if not expect(r.returncode == 0, "%s: ImageMagick cannot decode it: %s"
                  % (path, r.stderr.decode(errors="replace").strip())):
        return None
    return r.stdout


def sharpness(rgb, width):
    """The mean step between neighbouring pixels along the rows."""
    steps = [abs(rgb[i] - rgb[i + 3]) for i in range(len(rgb) - 3) if (i // 3) % width != width - 1]
    return sum(steps) / len(steps)


def check_same_picture(small, large):
    """The large picture is the small one's drawing at twice the size: averaged down 2 x 2 it
    shows the small one, and it is sharper than the small one blown up."""
    if not shutil.which("convert"):
        print("note: ImageMagick not installed; the two profile pictures were not compared")
        return
    base = decoded_rgb(small)
    halved = decoded_rgb(large, "-scale", "50%")
    doubled = decoded_rgb(large)
    blown_up = decoded_rgb(small, "-filter", "triangle", "-resize", "200%")
    if None in (base, halved, doubled, blown_up):
        return
    if not expect_eq(len(halved), len(base), large + " averaged down, against " + small):
        return
    diffs = [abs(a - b) for a, b in zip(base, halved)]
    mean = sum(diffs) / len(diffs)
    expect(mean < 4.0 and max(diffs) < 64,
           "%s averaged down differs from %s: mean %.2f, largest %d"
           % (large, small, mean, max(diffs)))
    sharp, soft = sharpness(doubled, 280), sharpness(blown_up, 280)
    expect(sharp > 1.15 * soft, "%s is no sharper than %s blown up (%.2f against %.2f)"
           % (large, small, sharp, soft))
    print("profile pictures: averaged down, mean difference %.2f (largest %d); "
          "sharpness %.2f against %.2f blown up" % (mean, max(diffs), sharp, soft))


# --------------------------------------------------------------------------
# ICO / DIB

def parse_dib(data, what):
    """Returns (width, height, bpp, palette, pixel rows top first, mask rows)."""
    (size, w, h2, planes, bpp, compression, _image_size, _xppm, _yppm,
     used, _important) = struct.unpack("<IiiHHIIiiII", data[:40])
    expect_eq(size, 40, what + " BITMAPINFOHEADER size")
    expect_eq(planes, 1, what + " DIB planes")
    expect_eq(compression, 0, what + " DIB compression (BI_RGB)")
    expect(h2 % 2 == 0 and h2 > 0, "%s: DIB height %d is not a doubled height" % (what, h2))
    h = h2 // 2
    ncolours = used or (1 << bpp)
    expect_eq(ncolours, 1 << bpp, what + " DIB palette entries")
    pal_raw = data[40:40 + 4 * ncolours]
    palette = [(pal_raw[i + 2], pal_raw[i + 1], pal_raw[i]) for i in range(0, len(pal_raw), 4)]
    xor_stride = ((w * bpp + 31) // 32) * 4
    and_stride = ((w + 31) // 32) * 4
    start = 40 + 4 * ncolours
    wanted = start + (xor_stride + and_stride) * h
    expect_eq(len(data), wanted, what + " DIB size (header, palette, XOR and AND bitmaps)")
    if len(data) < wanted:
        return w, h, bpp, palette, None, None

    def rows(offset, stride, bits):
        out = []
        for y in range(h):
            line = data[offset + y * stride:offset + (y + 1) * stride]
            out.append([(line[(x * bits) // 8] >> (8 - bits - (x * bits) % 8)) & ((1 << bits) - 1)
                        for x in range(w)])
        out.reverse()  # stored bottom-up
        return out

    pixels = rows(start, xor_stride, bpp)
    mask = rows(start + xor_stride * h, and_stride, 1)
    return w, h, bpp, palette, pixels, mask


def check_ico(path):
    """Checks keywarden.ico; returns [(entry bytes, dib bytes, parsed dib)]."""
    data = read(path)
    result = []
    if not expect(len(data) >= 6, path + ": too short"):
        return result
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    expect_eq((reserved, kind), (0, 1), path + " ICONDIR reserved/type")
    if not expect_eq(count, len(ICON_IMAGES), path + " image count"):
        return result
    end_of_dir = 6 + 16 * count
    ranges = []
    for i, (size, bpp, _) in enumerate(ICON_IMAGES):
        what = "%s image %d (%dx%d %d bpp)" % (path, i, size, size, bpp)
        entry = data[6 + 16 * i:22 + 16 * i]
        w, h, colours, res, planes, bits, nbytes, offset = struct.unpack("<BBBBHHII", entry)
        expect_eq((w, h), (size, size), what + " entry width x height")
        expect_eq(colours, 1 << bpp, what + " entry colour count")
        expect_eq(res, 0, what + " entry reserved byte")
        expect_eq(planes, 1, what + " entry planes")
        expect_eq(bits, bpp, what + " entry bit count")
        if not expect(end_of_dir <= offset and offset + nbytes <= len(data),
                      "%s: bytes %d..%d lie outside the image area 0..%d"
                      % (what, offset, offset + nbytes, len(data))):
            continue
        ranges.append((offset, offset + nbytes))
        dib = data[offset:offset + nbytes]
        parsed = parse_dib(dib, what)
        dw, dh, dbpp, palette, pixels, mask = parsed
        expect_eq((dw, dh), (size, size), what + " DIB width x height")
        expect_eq(dbpp, bpp, what + " DIB bit count")
        expect_eq(palette, BLACK_WHITE if bpp == 1 else STANDARD_16, what + " palette")
        if pixels is not None:
            flat_mask = [m for row in mask for m in row]
            expect(0 in flat_mask and 1 in flat_mask,
                   what + ": AND mask must leave the window opaque and its surroundings clear")
            expect_eq(mask[0][0], 1, what + " top left pixel transparent in the AND mask")
            bad = [(x, y) for y in range(dh) for x in range(dw)
                   if mask[y][x] and pixels[y][x] != 0]
            expect(not bad, "%s: transparent pixels not black in the XOR bitmap "
                   "(they would invert the screen): %s" % (what, bad[:5]))
            colours_used = {pixels[y][x] for y in range(dh) for x in range(dw) if not mask[y][x]}
            expect(len(colours_used) >= 2, what + ": the opaque part is a single colour")
        result.append((entry, dib, parsed))
    ranges.sort()
    for (a0, a1), (b0, b1) in zip(ranges, ranges[1:]):
        expect(a1 <= b0, "%s: images at %d..%d and %d..%d overlap" % (path, a0, a1, b0, b1))
    if len(result) == 3 and result[0][2][5] and result[1][2][5]:
        expect(result[0][2][5] == result[1][2][5],
               path + ": the 1-bit and 4-bit 32x32 images have different outlines")
    return result


# --------------------------------------------------------------------------
# PNG

def png_rgba(path):
    data = read(path)
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    pos, chunks = 8, []
    while pos < len(data):
        n = struct.unpack(">I", data[pos:pos + 4])[0]
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + n]
        crc = struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])[0]
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            raise ValueError("bad CRC in %r chunk" % kind)
        chunks.append((kind, body))
        pos += 12 + n
    if chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND":
        raise ValueError("chunks must start with IHDR and end with IEND")
    w, h, depth, ctype, comp, filt, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    if (depth, ctype, comp, filt, interlace) != (8, 6, 0, 0, 0):
        raise ValueError("not 8-bit non-interlaced RGBA: %r" % ((depth, ctype, interlace),))
    raw = zlib.decompress(b"".join(b for k, b in chunks if k == b"IDAT"))
    stride = 4 * w
    if len(raw) != h * (stride + 1):
        raise ValueError("image data has %d bytes, want %d" % (len(raw), h * (stride + 1)))
    rows, prev = [], bytearray(stride)
    for y in range(h):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 255
            elif ftype == 2:
                line[i] = (line[i] + b) & 255
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
            elif ftype != 0:
                raise ValueError("unknown filter type %d in row %d" % (ftype, y))
        rows.append([tuple(line[x * 4:x * 4 + 4]) for x in range(w)])
        prev = line
    return w, h, rows


def check_pngs(assets, ico_images):
    by_size = {img[2][0]: img[2] for img in ico_images if img[2][2] == 4}
    drawings = {}
    for size in PNG_SIZES:
        path = os.path.join(assets, "icons/hicolor/%dx%d/apps/keywarden.png" % (size, size))
        try:
            w, h, rows = png_rgba(path)
        except (OSError, ValueError, zlib.error, struct.error, IndexError) as e:
            fail("%s: %s" % (path, e))
            continue
        expect_eq((w, h), (size, size), path + " size")
        alphas = {px[3] for row in rows for px in row}
        expect(0 in alphas and 255 in alphas,
               path + ": needs both a transparent surround and an opaque window")
        drawings[size] = rows
        dib = by_size.get(size)
        if dib and dib[4] is not None:
            # The 16 and 32 pixel renderings show the same pixels as the .ico.
            _, _, _, palette, pixels, mask = dib
            want = [[(0, 0, 0, 0) if mask[y][x] else palette[pixels[y][x]] + (255,)
                     for x in range(size)] for y in range(size)]
            got = [[(0, 0, 0, 0) if px[3] == 0 else px for px in row] for row in rows]
            diff = [(x, y) for y in range(size) for x in range(size) if got[y][x] != want[y][x]]
            expect(not diff, "%s: differs from the %dx%d 4-bit icon image at %s"
                   % (path, size, size, diff[:5]))
    check_icon_drawings(drawings)


def check_icon_drawings(drawings):
    """Every size shows the same drawing, drawn at its size: the window's white client area, its
    navy title bar above it with the red close button at its right end, and the drop shadow at
    the lower right; the big sizes are no blown-up small one (each has its own outline)."""
    navy, red, white, grey = (0, 0, 0x80, 255), (0xFF, 0, 0, 255), (0xFF,) * 4, (0x80,) * 3 + (255,)
    for size, rows in sorted(drawings.items()):
        what = "the %dx%d icon" % (size, size)
        col = [rows[y][size // 2] for y in range(size)]
        expect(navy in col and white in col and col.index(navy) < col.index(white),
               what + ": no navy title bar above a white client area down its middle")
        if size > 16:
            expect(any(red in row and navy in row and row.index(navy) < row.index(red)
                       for row in rows[:size // 2]),
                   what + ": no red close button at the right of the title bar")
        expect(rows[size - 2][size - 2] in (grey, (0, 0, 0, 0)) and
               any(px == grey for line in rows for px in line),
               what + ": no grey drop shadow")
        if size >= 64:
            # An outline as wide as a 32-pixel one blown up would be size / 32 pixels.
            left = next(x for x, px in enumerate(rows[size // 2]) if px[3])
            outline = next(x for x, px in enumerate(rows[size // 2][left:]) if px != (0, 0, 0, 255))
            expect(outline < size // 32,
                   "%s: outline %d px wide, as blown up from 32 px" % (what, outline))


# --------------------------------------------------------------------------
# .desktop

def check_desktop(path):
    with open(path, encoding="utf-8") as f:
        lines = [ln.rstrip("\n") for ln in f]
    groups, current = {}, None
    for n, ln in enumerate(lines, 1):
        if not ln.strip() or ln.startswith("#"):
            continue
        if ln.startswith("[") and ln.endswith("]"):
            current = ln[1:-1]
            expect(current not in groups, "%s:%d: group %s repeated" % (path, n, current))
            groups[current] = {}
            continue
        if not expect(current is not None and "=" in ln, "%s:%d: bad line %r" % (path, n, ln)):
            continue
        key, value = (s.strip() for s in ln.split("=", 1))
        expect(key not in groups[current], "%s:%d: key %s repeated" % (path, n, key))
        groups[current][key] = value
    expect_eq(next(iter(groups), None), "Desktop Entry", path + " first group")
    entry = groups.get("Desktop Entry", {})
    for key, value in [("Type", "Application"), ("Name", "Keywarden"), ("Exec", "keywarden"),
                       ("Icon", "keywarden"), ("Terminal", "false"),
                       ("Categories", "Utility;Security;")]:
        expect_eq(entry.get(key), value, "%s key %s" % (path, key))
    expect(entry.get("Comment"), path + ": Comment missing or empty")
    expect(entry.get("Keywords", "").endswith(";") and entry.get("Keywords") != ";",
           path + ": Keywords missing, empty or not ended by ';'")
    validate = shutil.which("desktop-file-validate")
    if validate:
        r = subprocess.run([validate, path], capture_output=True, text=True)
        problems = [ln for ln in (r.stdout + r.stderr).splitlines()
                    if "error:" in ln or "warning:" in ln]
        expect(r.returncode == 0 and not problems,
               "%s: desktop-file-validate: %s" % (path, (r.stdout + r.stderr).strip()))


# --------------------------------------------------------------------------
# AppStream metainfo

def check_metainfo(path, desktop_name, releases):
    try:
        component = ElementTree.parse(path).getroot()
    except ElementTree.ParseError as e:
        fail("%s: %s" % (path, e))
        return
    # Software centres join the metainfo to the desktop entry by this id.
    expect_eq(component.findtext("id"), APP_ID, path + " id")
    expect_eq(component.findtext("launchable[@type='desktop-id']"), desktop_name,
              path + " launchable")
    expect_eq(sorted(b.text for b in component.findall("provides/binary")),
              ["keywarden", "keywarden-passwd"], path + " provided binaries")
    validate = shutil.which("appstreamcli")
    if validate:
        r = subprocess.run([validate, "validate", "--pedantic", "--no-net", path],
                           capture_output=True, text=True)
        pedantic = [line for line in r.stdout.splitlines() if line.startswith("P:")
                    and (releases or "releases-info-missing" not in line)]
        expect(r.returncode == 0 and "Validation was successful." in r.stdout
               and not pedantic,
               "%s: appstreamcli validate: %s" % (path, (r.stdout + r.stderr).strip()))


# --------------------------------------------------------------------------
# Compiled resources

RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16


def res_records(data):
    """Parses a .res file into [(type, name, language, data)]; ids are ints."""
    records, pos = [], 0

    def ident(p):
        if struct.unpack("<H", data[p:p + 2])[0] == 0xFFFF:
            return struct.unpack("<H", data[p + 2:p + 4])[0], p + 4
        end = p
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[p:end].decode("utf-16-le"), end + 2

    while pos + 8 <= len(data):
        data_size, header_size = struct.unpack("<II", data[pos:pos + 8])
        rtype, p = ident(pos + 8)
        name, p = ident(p)
        p = (p + 3) & ~3
        _dver, _flags, lang, _ver, _chars = struct.unpack("<IHHII", data[p:p + 16])
        body = data[pos + header_size:pos + header_size + data_size]
        if len(body) != data_size:
            raise ValueError("record at %d overruns the file" % pos)
        if not (data_size == 0 and rtype == 0):  # the leading empty record
            records.append((rtype, name, lang, body))
        pos = (pos + header_size + data_size + 3) & ~3
    return records


def version_tree(data, pos=0):
    """Parses one VS_VERSIONINFO-style node: (key, wType, value bytes, children)."""
    length, value_length, wtype = struct.unpack("<HHH", data[pos:pos + 6])
    end = pos + length
    p = pos + 6
    key_end = p
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[p:key_end].decode("utf-16-le")
    p = (key_end + 2 + 3) & ~3
    nvalue = value_length * 2 if wtype == 1 else value_length
    value = data[p:p + nvalue]
    p = (p + nvalue + 3) & ~3
    children = []
    while p < end:
        child = version_tree(data, p)
        children.append(child[:4])
        p = (p + child[4] + 3) & ~3
    return key, wtype, value, children, length


def version_numbers(version):
    """The version block's two 32-bit halves of a version of up to four numbers."""
    numbers = [int(n) for n in version.split(".")] + [0, 0, 0]
    return (numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3])


def check_version(body, version):
    key, _, fixed, children, length = version_tree(body)
    expect_eq(key, "VS_VERSION_INFO", "RT_VERSION root key")
    expect_eq(length, len(body), "RT_VERSION root length")
    if not expect_eq(len(fixed), 52, "VS_FIXEDFILEINFO size"):
        return
    (sig, _struc, fv_ms, fv_ls, pv_ms, pv_ls, mask, flags, fos, ftype, subtype,
     _d1, _d2) = struct.unpack("<13I", fixed)
    expect_eq(sig, 0xFEEF04BD, "VS_FIXEDFILEINFO signature")
    expect_eq((fv_ms, fv_ls), version_numbers(version), f"FILEVERSION ({version})")
    expect_eq((pv_ms, pv_ls), version_numbers(version), f"PRODUCTVERSION ({version})")
    major, minor = (version.split(".") + ["0"])[:2]
    text = f"{int(major)}.{int(minor):02d}"
    expect_eq(mask, 0, "FILEFLAGSMASK")
    expect_eq(flags, 0, "FILEFLAGS")
    expect_eq(fos, 0x4, "FILEOS (VOS__WINDOWS32)")
    expect_eq(ftype, 0x1, "FILETYPE (VFT_APP)")
    expect_eq(subtype, 0, "FILESUBTYPE")
    blocks = {c[0]: c for c in children}
    sfi = blocks.get("StringFileInfo")
    if expect(sfi is not None, "RT_VERSION: no StringFileInfo block"):
        tables = {c[0]: c for c in sfi[3]}
        table = tables.get("040904B0") or tables.get("040904b0")
        if expect(table is not None, "StringFileInfo: no 040904B0 table, have %s"
                  % sorted(tables)):
            strings = {c[0]: c[2].decode("utf-16-le").rstrip("\0") for c in table[3]}
            for name, value in [("CompanyName", "Keywarden"), ("FileVersion", text),
                                ("InternalName", "keywarden"),
                                ("OriginalFilename", "keywarden.exe"),
                                ("ProductName", "Keywarden"), ("ProductVersion", text)]:
                expect_eq(strings.get(name), value, "version string " + name)
    vfi = blocks.get("VarFileInfo")
    if expect(vfi is not None, "RT_VERSION: no VarFileInfo block"):
        trans = [c for c in vfi[3] if c[0] == "Translation"]
        if expect(trans, "VarFileInfo: no Translation"):
            expect_eq(trans[0][2], struct.pack("<HH", 0x0409, 1200), "Translation value")


def check_rc(assets, rc, version, ico_images):
    windres = shutil.which("x86_64-w64-mingw32-windres")
    if rc is None:
        print("note: no keywarden.rc made by the build given; keywarden.rc.in not compiled")
        return
    if not windres:
        print("note: x86_64-w64-mingw32-windres not installed; keywarden.rc not compiled")
        return
    cmd = [windres]
    if not shutil.which("x86_64-w64-mingw32-gcc") and shutil.which("cpp"):
        cmd.append("--preprocessor=cpp")  # windres' default preprocessor is the mingw gcc
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "keywarden.res")
        r = subprocess.run(cmd + ["-O", "res", "-I", assets, "-i", rc,
                                  "-o", out], capture_output=True, text=True)
        if not expect(r.returncode == 0, "windres failed: " + r.stderr.strip()):
            return
        try:
            records = res_records(read(out))
        except (ValueError, struct.error) as e:
            fail("keywarden.res: %s" % e)
            return

    def of_type(t):
        return {name: body for rtype, name, _, body in records if rtype == t}

    versions = of_type(RT_VERSION)
    if expect_eq(list(versions), [1], "RT_VERSION resource names"):
        try:
            check_version(versions[1], version)
        except (struct.error, UnicodeDecodeError, IndexError) as e:
            fail("RT_VERSION: cannot parse: %s" % e)

    icons = of_type(RT_ICON)
    want_ids = [res_id for _, _, res_id in ICON_IMAGES]
    expect_eq(sorted(icons, key=str), want_ids, "RT_ICON resource ids")
    groups = of_type(RT_GROUP_ICON)
    if not expect_eq(list(groups), [1], "RT_GROUP_ICON resource names"):
        return
    grp = groups[1]
    reserved, kind, count = struct.unpack("<HHH", grp[:6])
    expect_eq((reserved, kind, count), (0, 1, 3), "GRPICONDIR header")
    expect_eq(len(grp), 6 + 14 * count, "GRPICONDIR size")
    for i in range(min(count, 3, len(ico_images))):
        w, h, colours, res, planes, bits, nbytes, res_id = struct.unpack(
            "<BBBBHHIH", grp[6 + 14 * i:20 + 14 * i])
        what = "RT_GROUP_ICON entry %d" % i
        ico_entry, ico_dib, _ = ico_images[i]
        expect_eq(res_id, want_ids[i], what + " RT_ICON id")
        # Same fields as the .ico directory entry, apart from offset -> id.
        expect_eq(struct.pack("<BBBBHHI", w, h, colours, res, planes, bits, nbytes),
                  ico_entry[:12], what + " fields against keywarden.ico")
        if res_id in icons:
            expect_eq(len(icons[res_id]), nbytes, what + " size against RT_ICON %d" % res_id)
            expect(icons[res_id] == ico_dib,
                   "RT_ICON %d differs from image %d of keywarden.ico" % (res_id, i))


# --------------------------------------------------------------------------

def check_reproducible(assets):
    script = os.path.join(assets, "make-assets.py")
    with tempfile.TemporaryDirectory() as tmp:
        r = subprocess.run([sys.executable, script, tmp], capture_output=True, text=True)
        if not expect(r.returncode == 0, "make-assets.py failed: " + r.stderr.strip()):
            return
        made = sorted(os.path.relpath(os.path.join(d, f), tmp)
                      for d, _, files in os.walk(tmp) for f in files)
        expect_eq(made, sorted(GENERATED), "files written by make-assets.py")
        for name in made:
            committed = os.path.join(assets, name)
            if not expect(os.path.exists(committed), name + ": made but not committed"):
                continue
            expect(read(committed) == read(os.path.join(tmp, name)),
                   name + ": make-assets.py now writes different bytes")


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    args = argv[1:]
    parts = ("headers", "reproducible")
    if args[:1] == ["--part"]:
        if len(args) < 2 or args[1] not in parts:
            print("check_assets.py: --part takes headers or reproducible", file=sys.stderr)
            return 2
        parts, args = (args[1],), args[2:]
    assets = args[0] if args else os.path.join(here, "..", "assets")
    rc, version, metainfo = args[1:4] if len(args) > 3 else (None, None, None)
    missing = [n for n in GENERATED + ["keywarden.rc.in", DESKTOP, METAINFO, "make-assets.py"]
               if not os.path.isfile(os.path.join(assets, n))]
    if missing:
        fail("missing in %s: %s" % (assets, ", ".join(missing)))
        return 1
    if "headers" in parts:
        check_jpeg(os.path.join(assets, "profile.jpg"), 140, 140)
        check_jpeg(os.path.join(assets, "profile@2x.jpg"), 280, 280, dpi=192)
        check_same_picture(os.path.join(assets, "profile.jpg"),
                           os.path.join(assets, "profile@2x.jpg"))
        ico_images = check_ico(os.path.join(assets, "keywarden.ico"))
        check_pngs(assets, ico_images)
        check_desktop(os.path.join(assets, DESKTOP))
        check_metainfo(metainfo or os.path.join(assets, METAINFO), DESKTOP, bool(metainfo))
        check_rc(assets, rc, version, ico_images)
    if "reproducible" in parts:
        check_reproducible(assets)
    if FAILURES:
        print("%d asset check(s) failed" % len(FAILURES))
        return 1
    print("assets ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
