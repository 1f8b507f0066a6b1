#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The real program's access window at the scales and font settings of today's desktops, read
from screenshots in device pixels: Qt's scaling at 1, 1.25, 1.5 and 2 (QT_SCALE_FACTOR), an
Xft.dpi of 120 (a scale of 1.25 as Qt derives it, and rounded to 1) and of 144 (rounded down to
1), and fontconfig offering only DejaVu or only PT Sans. Each case runs in an X server of its own
and keeps its screenshot in OUTPUT_DIR; a screenshot is read once the window shows its painted
content (the picture, and the password box's focus rectangle after the focus came) and two
pictures in a row agree.

At every scale: the window has its designed size times the scale; the profile picture is the
picture drawn at twice its size, pixel for pixel at 2, and scaled down from it (not the small one
blown up) in between; each etched line of the frames is as wide as the scale rounded down and
runs whole, the top one at the row of a scale of 1 times the scale, rounded; no caption reaches
its box's last pixels. At a scale of 1, whatever the font DPI and with PT Sans alone, the window
is the same to the pixel, the check box's box included.

Usage: test_x_scales.py KEYWARDEN KEYWARDEN_PASSWD PICTURE PICTURE_AT_2X OUTPUT_DIR
                        DEJAVU_FONTS_CONF PT_SANS_FONTS_CONF
"""

import math
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import places  # noqa: E402
import test_x_window as access_window  # noqa: E402
from xsession import Failure, Session, lightness, read_ppm  # noqa: E402

SHADOW, LIGHT, GROUND = (128, 128, 128), (255, 255, 255), (0, 0, 0)
WINDOW = (527, 303)
FRAME1 = (8, 0, 217, 289)
FRAME2 = access_window.FRAME2 + (265, 145)

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)
    return condition


class ScaledSession(Session):
    """A session whose program and tools see extra environment variables, on a screen with
    room for the window at twice its size."""

    screen_size = "1600x1000x24"

    def __init__(self, program, passwd_tool, output_dir, extra_env):
        super().__init__(program, passwd_tool, output_dir)
        self.extra_env = extra_env

    def env(self):
        env = super().env()
        env.update(self.extra_env)
        return env


device = access_window.device


def picture_difference(shot, box, picture):
    x0, y0 = box
    diffs = [abs(a - b) for j in range(picture.height) for i in range(picture.width)
             for a, b in zip(shot.at(x0 + i, y0 + j), picture.at(i, j))]
    return sum(diffs) / len(diffs), max(diffs)


def resized(path, size, filter_name, output):
    out = os.path.join(output, "picture-%s-%d.png" % (filter_name.lower(), size))
    done = subprocess.run(["convert", path, "-filter", filter_name, "-resize",
                           "%dx%d!" % (size, size), out], capture_output=True, text=True)
    if done.returncode != 0:
        raise Failure("convert could not resize %s: %s" % (path, done.stderr.strip()))
    return read_ppm(out)


def look_at_picture(name, shot, scale, pictures, output):
    small, large = pictures
    origin = (device(FRAME1[0] + 40, scale), device(FRAME1[1] + 24, scale))
    size = device(140, scale)
    if scale in (1, 2):
        picture = read_ppm(small if scale == 1 else large)
        mean, worst = picture_difference(shot, origin, picture)
        check(picture.width == size and mean < 2 and worst <= 24,
              "%s: the picture is not the %d px one pixel for pixel (mean difference %.1f, "
              "largest %d)" % (name, picture.width, mean, worst))
        return "the %d px picture 1:1 (mean difference %.2f)" % (picture.width, mean)
    down = picture_difference(shot, origin, resized(large, size, "Triangle", output))
    up = picture_difference(shot, origin, resized(small, size, "Triangle", output))
    check(down[0] < 4 and down[0] < up[0],
          "%s: the picture is not the 280 px one scaled down (mean difference %.1f; to the "
          "140 px one blown up %.1f)" % (name, down[0], up[0]))
    return ("the 280 px picture scaled to %d px (mean difference %.2f, against %.2f to the "
            "140 px one blown up)" % (size, down[0], up[0]))


def etched_faults(shot, frame, scale, caption, logical_top):
    """The frame's etched line in device pixels: lines of `line` pixels, the shadow one along
    the top and left and a line short of the right and bottom ends, the light one a line below
    and right of it, over it where they cross. The top line stands at the logical row
    `logical_top` times the scale, rounded (None: wherever it is found, at a scale of 1)."""
    x, y, w, h = frame
    x0, y0 = device(x, scale), device(y, scale)
    line = max(1, math.floor(scale + 1e-6))
    right, bottom = math.floor(w * scale + 1e-6), math.floor(h * scale + 1e-6)
    top = 0
    while top < bottom and shot.at(x0, y0 + top) != SHADOW:
        top += 1
    faults = []
    if logical_top is not None and top != device(logical_top, scale):
        faults.append("the top line is at device row %d, not at %d (row %d times %s, rounded)"
                      % (top, device(logical_top, scale), logical_top, scale))

    def want(i, j):
        light_column = j >= top + line and (right - line <= i or line <= i < 2 * line)
        light_row = i >= line and (top + line <= j < top + 2 * line or bottom - line <= j)
        if light_column or light_row:
            return LIGHT
        dark_row = i < right - line and (top <= j < top + line or
                                         bottom - 2 * line <= j < bottom - line)
        dark_column = top <= j < bottom - line and (i < line or
                                                   right - 2 * line <= i < right - line)
        return SHADOW if dark_row or dark_column else GROUND

    edge = 3 * line
    columns = list(range(edge)) + list(range(right - edge, right))
    rows = list(range(top, top + edge)) + list(range(bottom - edge, bottom))
    cells = {(i, j) for j in range(top, bottom) for i in columns}
    cells |= {(i, j) for i in range(right) for j in rows}
    for i, j in sorted(cells, key=lambda c: (c[1], c[0])):
        if caption and j < top + edge and caption[0] <= i < caption[1]:
            continue
        got = shot.at(x0 + i, y0 + j)
        if got != want(i, j):
            faults.append("(%d, %d) is %s, not %s" % (i, j, got, want(i, j)))
    return faults, line, top


def look_at_frames(name, shot, scale, caption_row):
    """Returns what was seen and the row of Frame2's top line in device pixels. caption_row:
    that row at a scale of 1 with the same faces, or None to take it from this shot."""
    notes = []
    # Frame2's caption stands in its top line from 8 pixels in to well short of 100 from the end.
    caption = (device(6, scale), device(FRAME2[2] - 100, scale))
    rows = []
    for frame, caption, logical_top in ((FRAME1, None, 0), (FRAME2, caption, caption_row)):
        faults, line, top = etched_faults(shot, frame, scale, caption, logical_top)
        check(not faults, "%s: the etched line of the frame at %s is uneven: %s"
              % (name, frame[:2], "; ".join(faults[:6])))
        notes.append("lines %d px wide, top line at device row %d" % (line, top))
        rows.append(top)
    return "frames: " + ", ".join(notes), rows[1]


def look_at_captions(name, shot, scale):
    """Every caption leaves its box's last device column and a half (a logical pixel) clear,
    and shows some ink."""
    boxes = dict(access_window.LABELS)
    boxes["Check1"] = access_window.CHECK1
    tight = []
    for control, (x, y, w, h) in sorted(boxes.items()):
        x0, y0, x1, y1 = (device(v, scale) for v in (x, y, x + w, y + h))
        last = max(1, math.ceil(scale))
        ink = [i for i in range(x0, x1) for j in range(y0, y1) if lightness(shot.at(i, j)) > 110]
        if not check(ink, "%s: %s shows no caption" % (name, control)):
            continue
        spare = x1 - 1 - max(ink)
        tight.append(spare)
        check(spare >= last, "%s: the caption of %s reaches device column %d of its box's %d..%d "
              "(clipped)" % (name, control, max(ink), x0, x1 - 1))
    for control, (x, y, w, h) in sorted(access_window.BUTTONS.items()):
        x0, y0, x1, y1 = (device(v, scale) for v in (x, y, x + w, y + h))
        border = device(3, scale)
        ink = [i for i in range(x0 + border, x1 - border) for j in range(y0 + border, y1 - border)
               if lightness(shot.at(i, j)) < 100]
        if check(ink, "%s: %s shows no caption" % (name, control)):
            check(min(ink) >= x0 + 2 * border and max(ink) < x1 - 2 * border,
                  "%s: the caption of %s reaches its border" % (name, control))
    return "captions: %d boxes, the tightest with %d device px to spare" % (len(tight), min(tight))


def run_case(name, extra_env, scale, xft_dpi, args, reference, same_as_96, caption_row):
    program, passwd_tool, pictures, output = args
    with ScaledSession(program, passwd_tool, os.path.join(output, name), extra_env) as session:
        if xft_dpi:
            session.run(["xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                         "RESOURCE_MANAGER", "Xft.dpi:\t%d\n" % xft_dpi], "setting Xft.dpi")
        session.set_access_password(access_window.PASSWORD)
        session.start_program()
        access = session.find_window(places.ACCESS_TITLE)
        session.focus(access)
        size = tuple(device(v, scale) for v in WINDOW)
        first = session.shot(access)
        if not check((first.width, first.height) == size, "%s: the window is %dx%d, not %dx%d"
                     % (name, first.width, first.height, *size)):
            return first, None
        shot = access_window.settled_shot(session, access, name, scale)
        session.window_screenshot(access, os.path.join(output, name + ".png"))
        frames, row = look_at_frames(name, shot, scale, caption_row)
        seen = ["window %dx%d" % size,
                look_at_picture(name, shot, scale, pictures, os.path.join(output, name)),
                frames, look_at_captions(name, shot, scale)]
        if reference is not None and not same_as_96:
            # Another face is drawn: the fontconfig configuration took.
            labels = [box for box in access_window.LABELS.values()]
            check(any(shot.region(*box) != reference.region(*box) for box in labels),
                  "%s: the captions are drawn as at 96 dpi with every face installed" % name)
            seen.append("captions in another face than with every face installed")
        elif reference is not None:
            # Apart from the password box, whose caret blinks.
            bx, by, bw, bh = access_window.TEXT1
            other = [(i, j) for j in range(shot.height) for i in range(shot.width)
                     if not (bx <= i < bx + bw and by <= j < by + bh)
                     and shot.at(i, j) != reference.at(i, j)]
            check(not other, "%s: %d pixels differ from the window at 96 dpi, the first at %s"
                  % (name, len(other), other[:1]))
            seen.append("the same to the pixel as at 96 dpi")
        print("%s: %s" % (name, "; ".join(seen)))
        return shot, row


def main():
    program, passwd_tool, small, large, output, dejavu, pt_sans = map(os.path.abspath,
                                                                      sys.argv[1:8])
    args = (program, passwd_tool, (small, large), output)
    reference = None
    cases = [
        ("scale-1", {}, 1, None, False),
        ("scale-1.25", {"QT_SCALE_FACTOR": "1.25"}, 1.25, None, False),
        ("scale-1.5", {"QT_SCALE_FACTOR": "1.5"}, 1.5, None, False),
        ("scale-2", {"QT_SCALE_FACTOR": "2"}, 2, None, False),
        ("xft-dpi-120", {}, 1.25, 120, False),  # Qt's own scale from it, unrounded
        ("xft-dpi-120-rounded", {"QT_SCALE_FACTOR_ROUNDING_POLICY": "Round"}, 1, 120, True),
        ("xft-dpi-144-rounded-down", {"QT_SCALE_FACTOR_ROUNDING_POLICY": "RoundPreferFloor"}, 1,
         144, True),
        ("pt-sans-only", {"FONTCONFIG_FILE": pt_sans}, 1, None, True),
        ("dejavu-only", {"FONTCONFIG_FILE": dejavu}, 1, None, False),  # compared: must differ
        ("dejavu-only-scale-2", {"FONTCONFIG_FILE": dejavu, "QT_SCALE_FACTOR": "2"}, 2, None,
         False),
    ]
    # The row of Frame2's top line at a scale of 1, by the faces offered.
    caption_rows = {}
    for name, extra_env, scale, xft_dpi, same_as_96 in cases:
        faces = extra_env.get("FONTCONFIG_FILE")
        try:
            compared = same_as_96 or name == "dejavu-only"
            shot, row = run_case(name, extra_env, scale, xft_dpi, args,
                                 reference if compared else None, same_as_96,
                                 caption_rows.get(faces) if scale != 1 else None)
            if scale == 1 and row is not None:
                caption_rows.setdefault(faces, row)
            if name == "scale-1":
                reference = shot
        except Failure as failure:
            check(False, "%s: %s (logs in %s)" % (name, failure, os.path.join(output, name)))
    print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
