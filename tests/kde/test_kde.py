#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Cases that drive the real keywarden program, installed, under KWin as KDE Plasma runs it
(tests/support/kwinsession.py): kwin_wayland with the program as a native Wayland client
("kwin_wayland") or through Xwayland ("kwin_xwayland"), and kwin_x11 in Xvfb ("kwin_x11").
What KWin makes of the windows comes from KWin's own scripting interface.

Run one case: test_kde.py CASE --desktop DESKTOP --prefix PREFIX --kwin-wayland KWIN_WAYLAND
--program keywarden --passwd keywarden-passwd --output DIR, where PREFIX holds the installed
program and KWIN_WAYLAND is a copy of kwin_wayland without its file capabilities.
"""

import configparser
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from kwinsession import APP_ID, KWinWaylandSession, KWinX11Session  # noqa: E402
from places import (ACCESS_EXIT, ACCESS_OK, ACCESS_PASSWORD_BOX, ACCESS_TITLE,  # noqa: E402
                    FRAME2, INFO_CLOSE, INFO_TITLE, inside)
from program_steps import NOTES, PASSWORD, case_arguments, run_case  # noqa: E402
from xsession import (COMMAND_TIMEOUT, Failure, Shot, WINDOW_TIMEOUT, pixel_box,  # noqa: E402
                      wait_until)

ACCESS_CHECK_BOX = inside(FRAME2, (120, 1680, 1575, 255))  # Check1
ICON_SIZES = (16, 22, 24, 32, 48)
DESKTOPS = {
    "kwin_wayland": lambda args: (KWinWaylandSession, dict(
        prefix=args.prefix, kwin_wayland=args.kwin_wayland, platform="wayland")),
    "kwin_xwayland": lambda args: (KWinWaylandSession, dict(
        prefix=args.prefix, kwin_wayland=args.kwin_wayland, platform="xcb")),
    "kwin_x11": lambda args: (KWinX11Session, dict(prefix=args.prefix)),
}


def note(text):
    """What the platform decides, said in the test's output."""
    print(f"NOTE: {text}")


# --- steps -------------------------------------------------------------------------------------

def native_wayland(session):
    return isinstance(session, KWinWaylandSession) and session.platform == "wayland"


def client_box(session, window):
    """The window's client area on the screen. A Wayland window's buffer is its client area,
    KWin drawing the frame around it; an X11 window's client area is what the X server says."""
    if native_wayland(session):
        return tuple(window["buffer"])
    return session.geometry(window["windowId"])


def control_centre(session, window, place):
    x, y, _, _ = client_box(session, window)
    left, top, width, height = pixel_box(place)
    return x + left + width // 2, y + top + height // 2


def click_control(session, window, place, what):
    session.click_at(control_centre(session, window, place), what)


def start(session):
    """Starts the installed program with the access password set and a notes file; KWin's
    view of its access window once it is shown."""
    session.set_access_password(PASSWORD)
    session.write_notes(NOTES)
    session.start_program()
    return session.kwin_window(ACCESS_TITLE)


def open_information_window(session, access, typed=False):
    if not typed:
        click_control(session, access, ACCESS_PASSWORD_BOX, "the password box")
        session.type_keys(PASSWORD)
    click_control(session, access, ACCESS_OK, "OK of the access window")
    return session.kwin_window(INFO_TITLE)


def close_information_window(session, info):
    click_control(session, info, INFO_CLOSE, "Close of the information window")
    session.wait_kwin_window_gone(INFO_TITLE, "Close to hide the information window")


def uncovered(session, points, info):
    """The (point, what) pairs that the information window's frame leaves free."""
    x, y, width, height = info["frame"]
    return [(point, what) for point, what in points
            if not (x <= point[0] < x + width and y <= point[1] < y + height)]


def free_point(session, access, info):
    """A point of the access window's client area outside the information window's frame."""
    ax, ay, aw, ah = client_box(session, access)
    points = [((px, py), "the access window") for px in range(ax + 10, ax + aw - 10, 20)
              for py in range(ay + 10, ay + ah - 10, 20)]
    free = uncovered(session, points, info)
    if not free:
        raise Failure(f"KWin put the information window at {info['frame']} over the whole "
                      f"access window at {access['frame']}")
    return free[0][0]


def move(session, window, x, y):
    """Moves the window's frame to x, y from KWin; what KWin knows of it once the window's
    client area has followed its frame there."""
    fx, fy, _, _ = window["frame"]
    cx, cy, _, _ = client_box(session, window)

    def arrived():
        now = [w for w in session.windows() if w["internalId"] == window["internalId"]]
        if not now or tuple(now[0]["frame"][:2]) != (x, y):
            return None
        client = client_box(session, now[0])
        return now[0] if (client[0] - x, client[1] - y) == (cx - fx, cy - fy) else None
    session.move_window(window, x, y)
    return wait_until(arrived, f"the window \"{window['caption']}\" to stand at {x}, {y}",
                      WINDOW_TIMEOUT)


def region(shot, box):
    return shot.region(*box)


def screen_box(session, window, place):
    x, y, _, _ = client_box(session, window)
    left, top, width, height = pixel_box(place)
    return x + left, y + top, width, height


# --- identity ----------------------------------------------------------------------------------

def installed_desktop_file(session):
    path = os.path.join(session.prefix, "share", "applications", APP_ID + ".desktop")
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    if not entry.read(path):
        raise Failure(f"no desktop file is installed at {path}")
    return path, entry["Desktop Entry"]


def check_identity(session, window, what):
    """The window belongs to the installed desktop file: on Wayland by the app id that KWin
    reports as its desktopFileName, which names the file; on X11 by WM_CLASS, which the file's
    StartupWMClass names."""
    path, entry = installed_desktop_file(session)
    if native_wayland(session):
        if window["desktopFileName"] != APP_ID:
            raise Failure(f"KWin gives {what} the desktopFileName "
                          f"\"{window['desktopFileName']}\"; the installed desktop file is "
                          f"{os.path.basename(path)}")
        return
    wm_class = session.property_text(window["windowId"], "WM_CLASS")
    expected = entry.get("StartupWMClass")
    if expected is None:
        raise Failure(f"{path} has no StartupWMClass, which ties WM_CLASS to it")
    if wm_class.split("=", 1)[-1].strip() != f'"{expected}", "{expected}"':
        raise Failure(f"{what} has {wm_class or 'no WM_CLASS'}; the desktop file's "
                      f"StartupWMClass is {expected}")
    if window["resourceClass"] != expected:
        raise Failure(f"KWin takes the resource class of {what} for "
                      f"\"{window['resourceClass']}\"; StartupWMClass is {expected}")
    if window["desktopFileName"] not in ("", APP_ID):
        raise Failure(f"KWin gives {what} the desktopFileName \"{window['desktopFileName']}\"")
    if not window["desktopFileName"]:
        note(f"KWin on X11 gives {what} no desktopFileName: Qt 6.4 names no desktop file on "
             "X11 (_KDE_NET_WM_DESKTOP_FILE), and KWin does not match WM_CLASS against "
             "StartupWMClass (Plasma's task manager does)")


def icon_rendering(session, size, box_size, ground):
    """What the installed icon of `size` pictures, without its clear margin, scaled to box_size
    (width, height) on the ground colour."""
    path = os.path.join(session.prefix, "share", "icons", "hicolor", f"{size}x{size}", "apps",
                        "keywarden.png")
    done = subprocess.run(["convert", path, "-trim", "+repage", "-background",
                           "rgb(%d,%d,%d)" % ground, "-flatten",
                           "-resize", "%dx%d!" % box_size, "-depth", "8", "ppm:-"],
                          capture_output=True, timeout=COMMAND_TIMEOUT)
    if done.returncode != 0:
        raise Failure(f"convert could not read the installed icon {path}: "
                      f"{done.stderr.decode(errors='replace').strip()}")
    return Shot(done.stdout)


def near(a, b, tolerance):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def cell_colours(shot, box, cells=6):
    """The mean colours of a grid of cells over a box: a picture as seen from afar, the same
    whichever filter scaled it."""
    x, y, width, height = box
    means = []
    for row in range(cells):
        for column in range(cells):
            left, right = x + column * width // cells, x + (column + 1) * width // cells
            top, bottom = y + row * height // cells, y + (row + 1) * height // cells
            part = shot.region(left, top, max(1, right - left), max(1, bottom - top))
            means.append(tuple(sum(p[i] for p in part) / len(part) for i in range(3)))
    return means


def title_bar_icon_mismatch(session, window, what, name):
    """Why the marks left of the caption are not the program's icon; None when they are."""
    shot = session.screen(name)
    fx, fy, fw, _ = window["frame"]
    _, cy, _, _ = client_box(session, window)
    title = cy - fy
    if title < 16:
        return f"KWin draws {what} with no title bar: frame {window['frame']}"
    # Clear of the frame's rounded corner, and well left of the centred caption.
    area = (fx + 3, fy + 3, min(fw // 4, title + 12), title - 4)
    pixels = shot.region(*area)
    counts = {}
    for pixel in pixels:
        counts[pixel] = counts.get(pixel, 0) + 1
    ground = max(counts, key=counts.get)
    marks = [(area[0] + i % area[2], area[1] + i // area[2]) for i, pixel in enumerate(pixels)
             if not near(pixel, ground, 40)]
    if not marks:
        return f"the title bar of {what} shows nothing left of its caption (see {name} in the " \
            "output)"
    left, top = min(x for x, _ in marks), min(y for _, y in marks)
    box = (max(x for x, _ in marks) - left + 1, max(y for _, y in marks) - top + 1)
    drawn = cell_colours(shot, (left, top, *box))
    shares = {}
    for size in ICON_SIZES:
        rendering = cell_colours(icon_rendering(session, size, box, ground), (0, 0, *box))
        shares[size] = sum(1 for p, q in zip(drawn, rendering) if near(p, q, 40)) / len(drawn)
    if max(shares.values()) < 0.9:
        found = ", ".join(f"from {size} px {share:.0%}" for size, share in shares.items())
        return f"the {box[0]}x{box[1]} px marks left of the caption of {what} are no " \
            f"rendering of the program's icon (parts that match its renderings scaled to " \
            f"that size: {found}; see {name} in the output)"
    return None


def check_title_bar_icon(session, window, what, name):
    """The program's icon, as installed, is drawn at the left of KWin's title bar (Breeze): the
    marks left of the caption, framed, match one of the installed renderings scaled to their
    size. KWin scales the icon to its title bar on X11, and draws it at its size on Wayland. It
    may draw the title bar before it has read the icon: the check waits for it."""
    mismatch = None

    def drawn():
        nonlocal mismatch
        mismatch = title_bar_icon_mismatch(session, window, what, name)
        return mismatch is None
    try:
        wait_until(drawn, f"the program's icon in the title bar of {what}", WINDOW_TIMEOUT)
    except Failure as failure:
        raise Failure(f"{failure}: {mismatch}") from None


# --- cases -------------------------------------------------------------------------------------

def case_windows(session):
    """Both windows appear with their titles, belong to the desktop file, and show the icon."""
    access = start(session)
    check_identity(session, access, "the access window")
    check_title_bar_icon(session, access, "the access window", "access.ppm")
    info = open_information_window(session, access)
    check_identity(session, info, "the information window")
    if not info["modal"] and not native_wayland(session):
        raise Failure("KWin does not take the information window for modal")
    check_title_bar_icon(session, info, "the information window", "information.ppm")
    close_information_window(session, info)
    click_control(session, access, ACCESS_EXIT, "Exit of the access window")
    session.expect_exit(0, "after Exit")


def case_modal(session):
    """Clicks on the access window change nothing while the information window is shown: on
    Exit, on the check box and on the close button of its title bar, with the information
    window moved out of their way."""
    access = start(session)
    info = open_information_window(session, access)
    info = move(session, info, 8, 100)
    fx, fy, fw, _ = access["frame"]
    title = client_box(session, access)[1] - fy
    targets = [(control_centre(session, access, ACCESS_EXIT), "Exit of the access window"),
               (control_centre(session, access, ACCESS_CHECK_BOX),
                "the check box of the access window"),
               ((fx + fw - title // 2, fy + title // 2),
                "the close button of the access window's title bar")]
    covered = [what for what in targets if what not in uncovered(session, targets, info)]
    if covered:
        raise Failure(f"the information window, moved to {info['frame']}, still covers "
                      f"{covered[0][1]} of the access window at {access['frame']}")
    check_box = screen_box(session, access, ACCESS_CHECK_BOX)
    before = region(session.screen("before-clicks.ppm"), check_box)
    for point, what in targets:
        session.click_at(point, what, on_frame="title bar" in what)
    clicked = ", ".join(what for _, what in targets)
    info = session.kwin_window(INFO_TITLE)
    close_information_window(session, info)
    session.require_running(f"after clicks on {clicked} while the information window was shown")
    if region(session.screen("after-clicks.ppm"), check_box) != before:
        raise Failure(f"the check box changed after clicks on {clicked} while the information "
                      f"window was shown")
    click_control(session, access, ACCESS_EXIT, "Exit of the access window")
    session.expect_exit(0, "after Exit")


def case_place(session):
    """The information window comes back where the user left it, after Close, on X11; on
    Wayland KWin places it, as a client has no say in its place."""
    access = start(session)
    info = open_information_window(session, access)
    first = info["frame"]
    target = (40 if first[0] > 200 else first[0] + 200, 60 if first[1] > 200 else first[1] + 150)
    moved = move(session, info, *target)
    close_information_window(session, moved)
    again = open_information_window(session, access, typed=True)
    if native_wayland(session):
        note(f"the information window, moved to {target} and closed with Close, came back "
             f"where KWin placed it, at {tuple(again['frame'][:2])}: on Wayland the compositor "
             "places windows, and the program cannot ask for a place")
    elif tuple(again["frame"][:2]) != target:
        raise Failure(f"the information window, moved to {target} and closed with Close, came "
                      f"back at {tuple(again['frame'][:2])}")
    close_information_window(session, again)
    click_control(session, access, ACCESS_EXIT, "Exit of the access window")
    session.expect_exit(0, "after Exit")


def case_keyboard_back(session):
    """After a click on the blocked access window, the keyboard reaches the information window:
    Tab from the notes box to Close, and space presses Close."""
    access = start(session)
    info = open_information_window(session, access)
    session.wait_active(INFO_TITLE, "the information window to be active once shown")
    session.click_at(free_point(session, access, info), "the access window")
    # The keys go to the window that KWin makes active: on Wayland the program hands the
    # activation back; on X11 KWin gives it to the modal window itself, as the program asks
    # nothing for the click.
    session.wait_active(INFO_TITLE, "the information window to be active again after a click "
                                    "on the access window")
    session.press("Tab", "space")
    session.wait_kwin_window_gone(INFO_TITLE, "Tab and space, typed after a click on the access "
                                              "window, to press Close of the information window")
    session.require_running("after Close")
    click_control(session, access, ACCESS_EXIT, "Exit of the access window")
    session.expect_exit(0, "after Exit")


def drag_aside(session, info, access):
    """Drags the information window by its title bar until no part of it covers the access
    window's password box; what KWin knows of it then. A drag that KWin did not take as a move
    (it can miss the press of the first) is made again, a few times at most."""
    box = control_centre(session, access, ACCESS_PASSWORD_BOX)
    for _ in range(3):
        fx, fy, fw, _ = info["frame"]
        title = (fx + fw // 2, fy + (client_box(session, info)[1] - fy) // 2)
        left = 5 if access["frame"][0] >= fw + 10 else access["frame"][0] + access["frame"][2] + 5
        aside = (min(left, 1024 - fw) + fw // 2, title[1] + 40)
        session.drag(title, aside, "a drag of the information window by its title bar")
        info = session.kwin_window(INFO_TITLE)
        if uncovered(session, [(box, "the password box")], info):
            return info
    raise Failure(f"the information window, dragged by its title bar, still covers the access "
                  f"window's password box: it stands at {info['frame']}")


def case_modal_stays_active(session):
    """The information window dragged aside by its title bar, a click into the access window's
    password box leaves the information window the active one (as KWin reports it, and its
    _NET_WM_STATE_FOCUSED) and above the access window, and the keys go to it: Tab moves its
    focus to Close, space presses Close."""
    access = start(session)
    info = open_information_window(session, access)
    session.wait_active(INFO_TITLE, "the information window to be active once shown")
    info = drag_aside(session, info, access)
    close = screen_box(session, info, INFO_CLOSE)
    before = region(session.screen("before-click.ppm"), close)
    session.click_at(control_centre(session, access, ACCESS_PASSWORD_BOX),
                     "the access window's password box")
    # Tab, handled after the click, moves the focus to Close: once Close shows it, the program
    # has handled the click and whatever it asked of KWin for it.
    ids = {access["windowId"]: "the access window", info["windowId"]: "the information window"}

    def shown():
        states = {what: session.property_text(wid, "_NET_WM_STATE").split("=")[-1].strip()
                  for wid, what in ids.items()}
        order = [ids[w] for w in session.window_ids(None, "_NET_CLIENT_LIST_STACKING")
                 if w in ids]
        return session.active_caption(), states, order

    def modal_on_top():
        active, states, order = shown()
        return (active == INFO_TITLE and "FOCUSED" in states["the information window"]
                and "FOCUSED" not in states["the access window"]
                and order[-1] == "the information window")
    try:
        session.press("Tab")
        wait_until(lambda: region(session.screen("after-tab.ppm"), close) != before,
                   "Close to show the focus after the click and Tab", WINDOW_TIMEOUT)
        wait_until(modal_on_top, "the information window to stay active and on top",
                   WINDOW_TIMEOUT)
    except Failure as failure:
        active, states, order = shown()
        raise Failure(f"{failure}: after a click on the access window KWin reports \"{active}\" "
                      f"active, _NET_WM_STATE {states}, stacking from the bottom {order}") from None
    session.press("space")
    session.wait_kwin_window_gone(INFO_TITLE, "space, typed after the click on the access window, "
                                              "to press Close of the information window")
    click_control(session, access, ACCESS_EXIT, "Exit of the access window")
    session.expect_exit(0, "after Exit")


CASES = {
    "windows": case_windows,
    "modal": case_modal,
    "place": case_place,
    "keyboard_back": case_keyboard_back,
    "modal_stays_active": case_modal_stays_active,
}


def main():
    parser = case_arguments(CASES)
    parser.add_argument("--desktop", choices=sorted(DESKTOPS), required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--kwin-wayland", required=True)
    args = parser.parse_args()
    session_type, options = DESKTOPS[args.desktop](args)
    return run_case(args, CASES[args.case], session_type=session_type,
                    name=f"{args.case} under {args.desktop}", **options)


if __name__ == "__main__":
    sys.exit(main())
