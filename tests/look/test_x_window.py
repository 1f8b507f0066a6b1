#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The real program's access window in an X server at 96 dpi, seen through screenshots and
driven from the keyboard.

Usage: test_x_window.py KEYWARDEN KEYWARDEN_PASSWD PROFILE_JPEG OUTPUT_DIR
"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import places  # noqa: E402
from xsession import Failure, Session, lightness, pixel_box, read_ppm, wait_until  # noqa: E402

PASSWORD = "Lantern-8/5x"

# Boxes in window pixels (15 twips to the pixel); a control in a frame adds the frame's place.
FRAME1 = (8, 0)
FRAME2 = pixel_box(places.FRAME2)
PICTURE = (FRAME1[0] + 40, FRAME1[1] + 24, 140, 140)
TEXT1 = pixel_box(places.ACCESS_PASSWORD_BOX)
TEXT2 = (FRAME2[0] + 72, FRAME2[1] + 72, 177, 19)
CHECK1 = (FRAME2[0] + 8, FRAME2[1] + 112, 105, 17)
BUTTONS = {"OK": pixel_box(places.ACCESS_OK), "Exit": pixel_box(places.ACCESS_EXIT),
           "Help": pixel_box(places.ACCESS_HELP)}
LABELS = {
    "Label1": (FRAME1[0] + 16, 184, 185, 17), "Label2": (FRAME1[0] + 16, 200, 185, 17),
    "Label5": (FRAME1[0] + 16, 216, 185, 17), "Label4": (FRAME1[0] + 16, 232, 185, 17),
    "Label3": (FRAME1[0] + 16, 248, 185, 17), "Label6": (264, 16, 233, 17),
    "Label7": (FRAME2[0] + 8, FRAME2[1] + 32, 49, 17),
    "Label8": (FRAME2[0] + 8, FRAME2[1] + 72, 57, 17),
    "Label9": (248, 200, 33, 17), "Label10": pixel_box(places.ACCESS_STATUS),
    "Label11": (248, 224, 57, 17), "Label12": pixel_box(places.ACCESS_TRIES),
}
GROUND = [(2, 2), (230, 150), (240, 295), (520, 300), (520, 5), (200, 180)]
WINDOW = (527, 303)

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)
    return condition


def device(value, scale):
    """Where a logical place lies on the screen: Qt rounds half up."""
    return math.floor(value * scale + 0.5)


def painted(shot, scale):
    """Whether a screenshot shows the window painted, with the focus come: at its full size, the
    picture drawn, and the password box's focus rectangle, whose dots darken a third or more of
    one of the box's top device rows."""
    if (shot.width, shot.height) != tuple(device(v, scale) for v in WINDOW):
        return False
    px, py = (device(v, scale) for v in PICTURE[:2])
    if all(shot.at(px + i, py + i) == (0, 0, 0) for i in range(0, device(140, scale), 7)):
        return False
    x, y, w, _ = TEXT1
    x0, x1 = device(x, scale), device(x + w, scale)
    return any(sum(lightness(shot.at(i, device(y, scale) + j)) < 100 for i in range(x0, x1))
               * 3 >= x1 - x0 for j in range(3 * math.ceil(scale)))


def settled_shot(session, window, name, scale):
    """The first screenshot that shows the window painted, once the next one agrees with it but
    for the password box, whose caret blinks: neither a window still black nor one painted in
    part reaches the checks."""
    box = tuple(device(v, scale) for v in TEXT1[:2]) + \
        tuple(device(v, scale) + 1 for v in TEXT1[2:])
    last = [None]

    def outside_box(shot):
        x, y, w, h = box
        return [shot.pixels[j * shot.width * 3:(j + 1) * shot.width * 3] if not y <= j < y + h
                else shot.pixels[j * shot.width * 3:(j * shot.width + x) * 3] +
                shot.pixels[(j * shot.width + x + w) * 3:(j + 1) * shot.width * 3]
                for j in range(shot.height)]

    def settled(shot):
        if not painted(shot, scale):
            last[0] = None
            return False
        previous, last[0] = last[0], shot
        return previous is not None and outside_box(previous) == outside_box(shot)
    return session.wait_for_shot(window, settled,
                                 "%s: the window painted, with the password box's focus "
                                 "rectangle, in two screenshots in a row" % name)


def masked_characters(shot):
    """Mask characters in the password box: runs of dark columns at least 4 wide (the caret is
    a single column)."""
    x0, y0, w, h = TEXT1
    runs, width = 0, 0
    for x in range(x0 + 2, x0 + w - 2):
        dark = sum(1 for y in range(y0 + 2, y0 + h - 2) if lightness(shot.at(x, y)) < 100)
        if dark >= 3:
            width += 1
        else:
            runs += width >= 4
            width = 0
    return runs + (width >= 4)


def look_at_start(session, access, picture):
    shot = session.shot(access)
    if not check((shot.width, shot.height) == WINDOW,
                 "client area is %dx%d, not 527x303" % (shot.width, shot.height)):
        return shot
    shot = settled_shot(session, access, "at start", 1)
    for point in GROUND:
        check(shot.at(*point) == (0, 0, 0), "ground at %s is %s, not black" % (point, shot.at(*point)))

    x0, y0, w, h = PICTURE
    diffs = [abs(a - b) for j in range(h) for i in range(w)
             for a, b in zip(shot.at(x0 + i, y0 + j), picture.at(i, j))]
    check(max(diffs) <= 24 and sum(diffs) / len(diffs) < 2,
          "the picture's box does not show the picture pixel for pixel (mean difference %.1f)"
          % (sum(diffs) / len(diffs)))
    check(shot.at(x0 + w, y0 + h // 2) == (0, 0, 0) and shot.at(x0 + w // 2, y0 + h) == (0, 0, 0),
          "something is drawn right of or below the picture's 140x140 box")

    for name, (x, y, w, h) in (("Text1", TEXT1), ("Text2", TEXT2)):
        check(shot.at(x + w - 10, y + h // 2) == (255, 255, 255), name + " is not white inside")
    for name, (x, y, w, h) in BUTTONS.items():
        r, g, b = shot.at(x + 6, y + 6)
        check(r == g == b and 170 <= r <= 240, "%s is not grey: %s" % (name, (r, g, b)))
    for name, (x, y, w, h) in LABELS.items():
        light = sum(1 for p in shot.region(x, y, w, h) if lightness(p) > 150)
        check(light >= 5, "%s shows no light text (%d light pixels)" % (name, light))
        check(shot.at(x + w - 1, y + h - 2) == (0, 0, 0),
              "%s is not black at its bottom-right" % name)
    x, y, w, h = CHECK1
    box = sum(1 for p in shot.region(x, y, 16, h) if p == (255, 255, 255))
    check(box >= 60, "the check box's box is not visible on black (%d white pixels)" % box)
    caption = sum(1 for p in shot.region(x + 18, y, w - 18, h) if lightness(p) > 150)
    check(caption >= 20, "the check box shows no light caption")

    # Every size, so that the desktop scales none; those above 48 px come after the first frame.
    sizes = ["%d x %d" % (n, n) for n in (16, 22, 24, 32, 48, 64, 128, 256)]

    def icons():
        icon = session.run(["xprop", "-len", "1000000", "-id", str(access), "_NET_WM_ICON"],
                           "the window's icons")
        return icon if all("Icon (%s)" % size in icon for size in sizes) else None
    try:
        wait_until(icons, "the window's icons at %s" % ", ".join(sizes), 10)
    except Failure as failure:
        check(False, str(failure))
    return shot


def look_at_keyboard(session, access, start):
    label10, label12 = LABELS["Label10"], LABELS["Label12"]

    def region(shot, box):
        return shot.region(*box)

    def wait_for(condition, what):
        return session.wait_for_shot(access, condition, what)

    check(masked_characters(start) == 0, "the password box is not empty at start")
    # Typing at start lands in the password box, which shows one mask character for each.
    session.type_text(access, "abc")
    shot = wait_for(lambda s: masked_characters(s) == 3, "three mask characters")

    # Enter and Esc press nothing: the typing that follows them still lands in the box,
    # and the status and tries lines have not changed.
    session.key(access, "Return", "KP_Enter", "Escape")
    session.type_text(access, "d")
    shot = wait_for(lambda s: masked_characters(s) == 4, "a fourth mask character")
    check(session.is_running(), "Enter or Esc ended the program")
    check(session.window_exists(access), "Enter or Esc closed the access window")
    check(region(shot, label10) == region(start, label10), "Enter or Esc changed the status line")
    check(region(shot, label12) == region(start, label12), "Enter or Esc changed the tries line")

    # Tab three times reaches OK; the space bar presses it and the wrong entry spends a try.
    session.key(access, "Tab", "Tab", "Tab", "space")
    denied = wait_for(lambda s: region(s, label12) != region(start, label12),
                      "the tries line changing after OK from the keyboard")
    check(region(denied, label10) != region(start, label10), "OK left the status line as it was")

    # Three more Tabs pass Exit and Help and come back to the password box, which selects
    # what it holds when the focus comes by Tab, so the typing replaces it.
    session.key(access, "Tab", "Tab", "Tab")
    session.type_text(access, "e")
    shot = wait_for(lambda s: masked_characters(s) == 1,
                    "typing in the password box after Tab from Help")

    # Shift+Tab goes back to Help, which does nothing; Tab returns to the password box.
    session.key(access, "shift+Tab", "space", "Tab")
    session.type_text(access, "fg")
    shot = wait_for(lambda s: masked_characters(s) == 2,
                    "typing in the password box after Help and Tab")
    check(region(shot, label10) == region(denied, label10), "Help changed the status line")
    check(region(shot, label12) == region(denied, label12), "Help changed the tries line")

    # Two Shift+Tabs from the password box reach Exit, which ends the program.
    session.key(access, "shift+Tab", "shift+Tab", "space")
    status = session.wait_exit("after Exit from the keyboard")
    check(status == 0, "Exit ended the program with status %d" % status)


def main():
    program, passwd_tool, picture_path, output = sys.argv[1:5]
    try:
        picture = read_ppm(picture_path)
        with Session(program, passwd_tool, output) as session:
            session.set_access_password(PASSWORD)
            session.start_program()
            access = session.find_window(places.ACCESS_TITLE)
            session.focus(access)
            look_at_keyboard(session, access, look_at_start(session, access, picture))
    except Failure as failure:
        check(False, "%s (logs in %s)" % (failure, output))
    print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
