#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Cases that drive the real keywarden program, installed, under GNOME: gnome-shell as a
headless Wayland compositor with the program as a native Wayland client ("wayland") or as an X11
client of the shell's Xwayland ("xwayland"), and mutter --x11 as the window manager of an Xvfb
("mutter_x11"); see tests/support/gnomesession.py.

Run one case: test_gnome.py CASE --desktop DESKTOP --program PREFIX/bin/keywarden
--passwd PREFIX/bin/keywarden-passwd --output DIR.

What a desktop does not let a test see is said where the case meets it, in a NOTE line.
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from gnomesession import (APP_ID, GnomeShellSession, MutterX11Session,  # noqa: E402
                          desktop_entry)
from places import (ACCESS_EXIT, ACCESS_OK, ACCESS_PASSWORD_BOX, ACCESS_TITLE,  # noqa: E402
                    INFO_CLOSE, INFO_TITLE)
from program_steps import NOTES, PASSWORD, case_arguments, run_case  # noqa: E402
from xsession import (Failure, WINDOW_TIMEOUT, pixels, read_ppm, start_daemon,  # noqa: E402
                      wait_until)

# Client areas in twips, as designed.
ACCESS_SIZE = (7905, 4545)
INFO_SIZE = (4545, 5475)
# Where the cases move the information window to: well inside the monitor, clear of the top bar.
MOVED_TO = (500, 300)
ROUNDS = 3  # the place crept by the title bar's height at each round under mutter
ICON_SIZE = 16  # the top bar's app icon, and the smallest of _NET_WM_ICON


def note(text):
    print(f"NOTE: {text}")


# --- the desktops, behind one set of steps ------------------------------------------------------

class ShellDesk:
    """gnome-shell: windows, input and places through the shell's Eval."""

    def __init__(self, session):
        self.session = session
        self.wayland = session.platform == "wayland"

    def find(self, title):
        return self.session.find_shell_window(title)

    def gone(self, title, what):
        self.session.wait_shell_window_gone(title, what)

    def client(self, window):
        return window.client

    def click(self, window, place, what):
        self.session.click_control(window, place, what)

    def type_text(self, window, text):
        self.session.type_keys(text)

    def keys_to_focus(self, *names):
        for name in names:
            self.session.press(name)

    def focused(self, window):
        return any(w.focus for w in self.session.shell_windows() if w.id == window.id)

    def move(self, window, point):
        x, y = point
        self.session.eval(f"""(() => {{
            const w = global.get_window_actors().map(a => a.meta_window)
                .find(w => w.get_id() == {window.id});
            w.move_frame(true, {x}, {y});
        }})()""", "a move of the information window")
        moved = wait_until(lambda: [w for w in self.session.window_titled(window.title)
                                    if w.frame[:2] == point],
                           f"the information window to stand at {point}", WINDOW_TIMEOUT)[0]
        self.session.wait_drawn_again("the information window moved")
        if not self.wayland:
            # The shell moves its frame at once, Xwayland the X window once the shell's configure
            # reaches it; until then a click at the new place goes to what lay there before.
            wait_until(lambda: [x for x in self.session.visible_windows(window.title)
                                if self.session.geometry(x)[:2] == tuple(moved.client[:2])],
                       f"Xwayland to have the information window at {moved.client[:2]}",
                       WINDOW_TIMEOUT)
        return moved

    def place(self, window):
        return window.frame[:2]

    def owned(self, window, owner):
        return any(w.transient_for == owner.id for w in self.session.window_titled(window.title))


class X11Desk:
    """mutter --x11 in Xvfb: windows through the X server, input through xdotool."""

    def __init__(self, session):
        self.session = session
        self.wayland = False

    def find(self, title):
        return self.session.find_window(title)

    def gone(self, title, what):
        wait_until(lambda: not self.session.visible_windows(title), what, WINDOW_TIMEOUT)
        # As a hand is slower than a script: mutter has taken the window back before the next
        # click. A window shown again while mutter still withdraws it can stay unmapped.
        self.session.window_manager_caught_up()

    def client(self, window):
        return self.session.geometry(window)

    def click(self, window, place, what):
        self.session.click(window, place, what)

    def type_text(self, window, text):
        self.session.type_text(window, text)

    def keys_to_focus(self, *names):
        # To the window that has the input focus, whichever it is.
        self.session.run(["xdotool", "key", "--delay", "30", *names],
                         f"the keys {' '.join(names)}")

    def focused(self, window):
        return self.session.window_ids(None, "_NET_ACTIVE_WINDOW") == [window]

    def move(self, window, point):
        x, y = point
        self.session.run(["xdotool", "windowmove", str(window), str(x), str(y)],
                         "a move of the information window")
        self.session.window_manager_caught_up()
        return window

    def place(self, window):
        x, y, _, _ = self.session.geometry(window)
        return x, y

    def owned(self, window, owner):
        return self.session.window_ids(window, "WM_TRANSIENT_FOR") == [owner]


def desk_of(session):
    return X11Desk(session) if isinstance(session, MutterX11Session) else ShellDesk(session)


# --- steps ---------------------------------------------------------------------------------------

def start(desk):
    session = desk.session
    session.set_access_password(PASSWORD)
    session.write_notes(NOTES)
    session.start_program()
    access = desk.find(ACCESS_TITLE)
    require_client_size(desk, access, ACCESS_SIZE, "the access window")
    return access


def require_client_size(desk, window, design, what):
    size = tuple(desk.client(window)[2:])
    if size != tuple(pixels(twips) for twips in design):
        raise Failure(f"{what} has a client area of {size}; designed: "
                      f"{tuple(pixels(twips) for twips in design)}")


def open_information(desk, access, typed=False):
    if not typed:
        desk.click(access, ACCESS_PASSWORD_BOX, "the password box")
        desk.type_text(access, PASSWORD)
    desk.click(access, ACCESS_OK, "OK of the access window")
    info = desk.find(INFO_TITLE)
    require_client_size(desk, info, INFO_SIZE, "the information window")
    return info


def close_information(desk, info):
    desk.click(info, INFO_CLOSE, "Close of the information window")
    desk.gone(INFO_TITLE, "Close to hide the information window")


def exit_program(desk, access):
    desk.click(access, ACCESS_EXIT, "Exit of the access window")
    desk.session.expect_exit(0, "after Exit")


def uncovered(desk, access, info, place):
    """The middle of a control of the access window; fails if the information window, as the
    desktop placed it, covers the control."""
    ax, ay, aw, ah = desk.client(access)
    ix, iy, iw, ih = desk.client(info)
    left, top, width, height = place
    x, y = ax + pixels(left) + pixels(width) // 2, ay + pixels(top) + pixels(height) // 2
    if not (ix - 8 <= x < ix + iw + 8 and iy - 40 <= y < iy + ih + 8):
        return (x, y)
    raise Failure(f"the information window at {desk.client(info)} covers Exit of the access "
                  f"window at {desk.client(access)}")


# --- identity ------------------------------------------------------------------------------------

def x11_class(session, xid, what):
    text = session.property_text(xid, "WM_CLASS")
    names = re.findall(r'"([^"]*)"', text)
    if len(names) != 2:
        raise Failure(f"{what} has no WM_CLASS of two names: {text!r}")
    return names


def require_identity(desk, window, what):
    """The desktop entry's file name, the app id or WM_CLASS that the program sends, and the
    app that the desktop finds for the window all name the same program."""
    session = desk.session
    wm_class = desktop_entry(session.prefix).get("StartupWMClass")
    if isinstance(desk, ShellDesk):
        if window.app != APP_ID + ".desktop":
            raise Failure(f"gnome-shell's window tracker finds the app \"{window.app}\" for {what}"
                          f" (WM_CLASS or app id \"{window.wm_class}\"); expected the desktop "
                          f"entry {APP_ID}.desktop")
    if desk.wayland:
        # On Wayland the shell's WM class of a window is the app id that the client sent.
        if window.wm_class != APP_ID:
            raise Failure(f"{what} sent the app id \"{window.wm_class}\"; the desktop entry is "
                          f"{APP_ID}.desktop")
        return
    xid = window.xid if isinstance(desk, ShellDesk) else window
    instance, class_name = x11_class(session, xid, what)
    if class_name != wm_class:
        raise Failure(f"{what} has the WM_CLASS \"{instance}\", \"{class_name}\"; the desktop "
                      f"entry's StartupWMClass is {wm_class!r}")


def icon_pixels(prefix, size):
    path = os.path.join(prefix, "share", "icons", "hicolor", f"{size}x{size}", "apps",
                        "keywarden.png")
    return read_ppm(path)


def grey(rgb):
    """The grey of a colour as Clutter's desaturate effect gives it."""
    r, g, b = rgb
    return round(0.299 * r + 0.587 * g + 0.114 * b)


def close_enough(a, b, tolerance):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def require_top_bar_icon(desk):
    """The top bar shows the focused window's app with its icon: the icon of the desktop entry,
    found in the icon theme of the installed prefix, drawn in the top bar."""
    session = desk.session
    name, box = session.eval("""(() => {
        const menu = imports.ui.main.panel.statusArea.appMenu;
        const app = menu._targetApp;
        const [x, y] = menu._iconBox.get_transformed_position();
        const [w, h] = menu._iconBox.get_transformed_size();
        return [app && menu.visible ? app.get_name() : null, [x, y, w, h].map(Math.round)];
    })()""", "the top bar's app menu")
    if name != desktop_entry(session.prefix)["Name"]:
        raise Failure(f"the top bar names the focused app {name!r}; the desktop entry's Name is "
                      f"{desktop_entry(session.prefix)['Name']!r}")
    x, y, width, height = box
    if (width, height) != (ICON_SIZE, ICON_SIZE):
        raise Failure(f"the top bar's app icon is {width}x{height}; expected {ICON_SIZE}")
    icon = icon_pixels(session.prefix, ICON_SIZE)
    shot = session.screen("top-bar.png")
    # The icon over the black top bar, desaturated as the shell draws it there: its opaque
    # pixels (convert gives a transparent one as black) in the grey of the installed file's.
    wrong = [(i, j) for j in range(ICON_SIZE) for i in range(ICON_SIZE)
             if max(icon.at(i, j)) > 0
             and not close_enough(shot.at(x + i, y + j), [grey(icon.at(i, j))] * 3, 24)]
    if len(wrong) > ICON_SIZE * ICON_SIZE // 10:
        raise Failure(f"the top bar's app icon at {box} differs from the installed "
                      f"{ICON_SIZE}x{ICON_SIZE} icon in {len(wrong)} pixels (see "
                      f"{session.output_dir}/top-bar.png)")


def require_window_icon(desk, window, what):
    """mutter alone draws no icon (no panel, no icon in its title bars): the window's
    _NET_WM_ICON holds the installed icon, pixel for pixel, for a task bar to draw."""
    session = desk.session
    done = session.run(["xprop", "-id", str(window), "-notype", "32c", "_NET_WM_ICON"],
                       "the window's icon")
    values = [int(v) for v in re.findall(r"\d+", done.split("=", 1)[-1])]
    icons, i = {}, 0
    while i + 2 <= len(values):
        width, height = values[i], values[i + 1]
        icons[width] = values[i + 2:i + 2 + width * height]
        i += 2 + width * height
    if ICON_SIZE not in icons:
        raise Failure(f"{what}'s _NET_WM_ICON has no {ICON_SIZE} px icon (sizes: "
                      f"{sorted(icons)})")
    icon = icon_pixels(session.prefix, ICON_SIZE)
    argb = icons[ICON_SIZE]
    wrong = 0
    for j in range(ICON_SIZE):
        for i in range(ICON_SIZE):
            value = argb[j * ICON_SIZE + i]
            if value >> 24 < 128:
                continue
            rgb = ((value >> 16) & 255, (value >> 8) & 255, value & 255)
            wrong += not close_enough(rgb, icon.at(i, j), 8)
    if wrong:
        raise Failure(f"{what}'s {ICON_SIZE} px _NET_WM_ICON differs from the installed icon in "
                      f"{wrong} pixels")
    note("mutter --x11 draws no icon of its own (no panel, no icon in its title bars); "
         "checked the icon that the window gives in _NET_WM_ICON")


# --- cases ---------------------------------------------------------------------------------------

def case_windows(desk):
    """Both windows appear with their titles, and the desktop knows them as Keywarden's."""
    access = start(desk)
    require_identity(desk, access, "the access window")
    if isinstance(desk, ShellDesk):
        require_top_bar_icon(desk)
    else:
        require_window_icon(desk, access, "the access window")
    info = open_information(desk, access)
    require_identity(desk, info, "the information window")
    if isinstance(desk, ShellDesk):
        require_top_bar_icon(desk)
    else:
        note("mutter alone has no window tracker: the identity checked is WM_CLASS against the "
             "desktop entry's StartupWMClass")
    close_information(desk, info)
    exit_program(desk, access)


def case_modal(desk):
    """Clicks on the access window change nothing while the information window is up, and the
    keyboard reaches the information window after them."""
    access = start(desk)
    info = open_information(desk, access)
    # The desktop knows the modal window's owner: it is told so just after the window is shown.
    wait_until(lambda: desk.owned(info, access),
               "the desktop to see the information window owned by the access window",
               WINDOW_TIMEOUT)
    # Exit of the blocked access window: the program goes on and the information window stays.
    point = uncovered(desk, access, info, ACCESS_EXIT)
    if isinstance(desk, ShellDesk):
        desk.session.click_at(point, "Exit of the blocked access window")
    else:
        desk.session.run(["xdotool", "mousemove", str(point[0]), str(point[1]), "click", "1"],
                         "a click on Exit of the blocked access window")
        desk.session.window_manager_caught_up()
    desk.session.require_running("after a click on Exit of the blocked access window")
    if desk.wayland:
        # The shell gives the clicked window the keyboard; the program hands it back.
        wait_until(lambda: desk.focused(desk.find(INFO_TITLE)),
                   "the information window to take the keyboard back from the blocked access "
                   "window", WINDOW_TIMEOUT)
    elif not desk.focused(desk.find(INFO_TITLE)):
        # Seen now and then under Xwayland: the shell counts the clicked window as focused
        # while the X server keeps the input focus, and so the keys, on the modal window.
        note("after the click the desktop counts the blocked access window as focused; the "
             "keys below show where the keyboard went")
    # The keys go where the desktop sends them: Tab from the notes box to Close, and Space.
    desk.keys_to_focus("Tab", "space")
    desk.gone(INFO_TITLE, "the keys Tab and Space, after a click on the blocked access window, "
                          "to reach Close of the information window")
    desk.session.require_running("after the information window was closed by keys")
    exit_program(desk, access)


def case_place(desk):
    """The information window, moved, is shown again where it was after each Close on X11 and
    Xwayland; under Wayland the compositor places it."""
    access = start(desk)
    info = open_information(desk, access)
    first = desk.place(info)
    info = desk.move(info, MOVED_TO)
    moved = desk.place(info)
    if moved == first:
        raise Failure(f"the information window did not move from {first}")
    for n in range(1, ROUNDS + 1):
        close_information(desk, info)
        info = open_information(desk, access, typed=True)
        again = desk.place(info)
        if desk.wayland:
            x, y, width, height = info.frame
            mw, mh = desk.session.monitor
            if x < 0 or y < 0 or x + width > mw or y + height > mh:
                raise Failure(f"the information window shown again lies off the monitor: "
                              f"{info.frame}")
            note(f"under Wayland the compositor places the window, the program cannot: moved "
                 f"to {moved}, the information window was shown again at {again} after Close "
                 f"{n}")
        elif again != moved:
            raise Failure(f"the information window, moved to {moved}, came back at {again} "
                          f"after Close {n}")
    close_information(desk, info)
    exit_program(desk, access)


# GNOME's Large Text.
TEXT_SCALE = 1.25
ACCESS_HEADING = (3960, 240, 3495, 255)  # Label6


def scaled_box(client, place, scale):
    """A control's box on the screen, its designed place in twips scaled with the window."""
    return tuple(client[i % 2] * (i < 2) + round(pixels(v) * scale) for i, v in enumerate(place))


def letters_extent(shot, box):
    """The width and height of what holds light pixels in a box: the extent of a caption's
    letters, drawn light on black."""
    x, y, width, height = box
    lit = [(i, j) for j in range(height) for i in range(width)
           if max(shot.at(x + i, y + j)) > 128]
    if not lit:
        return 0, 0
    return (max(i for i, _ in lit) - min(i for i, _ in lit) + 1,
            max(j for _, j in lit) - min(j for _, j in lit) + 1)


def measured_access_window(desk, name):
    """Starts the program, and gives the access window's client size and the extent of its
    heading's letters; ends the program with Exit, found at the scale that the window shows."""
    session = desk.session
    session.start_program()
    access = desk.find(ACCESS_TITLE)
    size = tuple(access.client[2:])
    scale = size[0] / pixels(ACCESS_SIZE[0])
    shot = session.screen(name)
    letters = letters_extent(shot, scaled_box(access.client, ACCESS_HEADING, scale))
    x, y, width, height = scaled_box(access.client, ACCESS_EXIT, scale)
    session.click_at((x + width // 2, y + height // 2), "Exit of the access window")
    session.expect_exit(0, "after Exit")
    return size, letters


def case_large_text(desk):
    """With GNOME's Large Text (text-scaling-factor 1.25, set with gsettings and given by the
    settings portal), the access window is 1.25 times as large as at 1.0, its letters too: on
    Wayland from the portal, under Xwayland from Xft.dpi, which the desktop sets to 120 for it
    there, and not from both at once."""
    session = desk.session
    session.set_access_password(PASSWORD)
    session.write_notes(NOTES)
    plain_size, plain_letters = measured_access_window(desk, "access-1.0.png")
    designed = tuple(pixels(twips) for twips in ACCESS_SIZE)
    if plain_size != designed:
        raise Failure(f"at a text scaling of 1.0 the access window is {plain_size}; designed: "
                      f"{designed}")
    session.set_desktop_setting("org.gnome.desktop.interface", "text-scaling-factor",
                                str(TEXT_SCALE))
    if not desk.wayland:
        set_xft_dpi(session)
    size, letters = measured_access_window(desk, "access-large-text.png")
    note(f"access window at text scaling 1.0: {plain_size}, its heading's letters {plain_letters} "
         f"px (width, height); at {TEXT_SCALE}: {size}, {letters} px")
    expected = tuple(round(v * TEXT_SCALE) for v in plain_size)
    if any(abs(a - b) > 1 for a, b in zip(size, expected)):
        raise Failure(f"with a text scaling of {TEXT_SCALE} the access window is {size}; "
                      f"{TEXT_SCALE} times its size at 1.0, {plain_size}, is {expected}")
    # The width of a line of text grows with its font; its height is a few pixels, rounded by
    # the font's hinting.
    if abs(letters[0] - plain_letters[0] * TEXT_SCALE) > 3:
        raise Failure(f"with a text scaling of {TEXT_SCALE} the heading's letters are "
                      f"{letters[0]} px wide, at 1.0 {plain_letters[0]} px: not {TEXT_SCALE} "
                      "times as wide")


def set_xft_dpi(session):
    """What gnome-settings-daemon's XSETTINGS plugin gives X11 clients for Large Text: an
    Xft.dpi of 96 times the scale. The shell stops its Xwayland once the last X client has gone,
    and a new one has no Xft.dpi: a client of the test's own stays connected meanwhile, as the
    settings daemon does."""
    holder, _ = start_daemon(["xprop", "-root", "-spy", "RESOURCE_MANAGER"],
                             os.path.join(session.output_dir, "xprop-spy.log"), session.env(),
                             session.root)
    wait_until(lambda: holder.poll() is None and os.path.getsize(
        os.path.join(session.output_dir, "xprop-spy.log")) > 0,
        "a client of the test's own on the shell's Xwayland", WINDOW_TIMEOUT)
    session.run(["xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                 f"Xft.dpi:\t{round(96 * TEXT_SCALE)}\n"], "Xft.dpi on the shell's Xwayland")


CASES = {
    "windows": case_windows,
    "modal": case_modal,
    "place": case_place,
    "large_text": case_large_text,
}


def main():
    parser = case_arguments(CASES)
    parser.add_argument("--desktop", required=True, choices=("wayland", "xwayland", "mutter_x11"))
    args = parser.parse_args()

    def case(session):
        desk = desk_of(session)
        try:
            CASES[args.case](desk)
        except Failure:
            # What the screen showed when the case failed, if the desktop still shows it.
            try:
                if isinstance(desk, ShellDesk):
                    session.screen("failure.png")
                else:
                    session.screenshot("failure.png")
            except Failure as screenshot:
                print(f"no screenshot of the failure: {screenshot}", file=sys.stderr)
            raise

    if args.desktop == "mutter_x11":
        return run_case(args, case, MutterX11Session, name=f"{args.case} {args.desktop}")
    return run_case(args, case, GnomeShellSession, name=f"{args.case} {args.desktop}",
                    platform=args.desktop, portal=args.case == "large_text")


if __name__ == "__main__":
    sys.exit(main())
