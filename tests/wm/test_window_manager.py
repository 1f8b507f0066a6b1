#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Cases that drive the real keywarden program under a real window manager, openbox, in its own
X server (tests/support/xsession.py), and read what the window manager makes of its windows:
the owner of the information window, the frames, the stacking order, the places, and the
window manager's own ways of closing a window.

Run one case: test_window_manager.py CASE --program keywarden --passwd keywarden-passwd
--output DIR.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from places import INFO_NOTES  # noqa: E402
from program_steps import (case_arguments, close_information_window, exit_program,  # noqa: E402
                           light_pixel_count, open_information_window, run_case, start)
from xsession import Failure, end_group, start_daemon, wait_until, WINDOW_TIMEOUT  # noqa: E402

SHORT_NOTES = b"One short line.\r\n"
LONG_NOTES = b"".join(b"Line %d of the notes, rewritten since the first loading.\r\n" % n
                      for n in range(1, 15))

# What openbox allows an ordinary window: the frame's buttons and its window menu's entries.
ORDINARY_ACTIONS = ("_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MINIMIZE",
                    "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                    "_NET_WM_ACTION_CLOSE")


# --- steps -------------------------------------------------------------------------------------

def notes_light(session, info):
    return light_pixel_count(session.grab(session.control_box(info, INFO_NOTES)))


def wait_notes_drawn(session, info, more_than):
    """Waits until more than `more_than` light pixels show in the notes box; returns how many."""
    def drawn():
        count = notes_light(session, info)
        return count if count > more_than else None
    return wait_until(drawn, f"more than {more_than} light pixels of notes text in the notes box",
                      WINDOW_TIMEOUT)


# Openbox's Clearlooks theme: the title bar's padding, and its buttons' side, in pixels.
TITLE_PADDING = 3
BUTTON_SIDE = 14


def close_box(session, window):
    """The middle of the close button of openbox's frame: the rightmost button of the title bar
    (titleLayout NLIMC)."""
    x, y, width, _ = session.frame_box(window)
    _, right, top, _ = session.cardinals(window, "_NET_FRAME_EXTENTS")
    return x + width - right - TITLE_PADDING - BUTTON_SIDE // 2, y + top // 2


def click_close_box(session, window, what):
    session.require_running(f"before a click on the close button of {what}")
    x, y = close_box(session, window)
    session.run(["xdotool", "mousemove", str(x), str(y), "click", "1"],
                f"a click on the close button of {what}")


def drag_by_title(session, window, dx, dy):
    """Moves the window as the user does, by a drag of its title bar; returns its geometry
    once openbox has moved it."""
    session.window_manager_caught_up()
    x, y, _, _ = session.frame_box(window)
    top = session.cardinals(window, "_NET_FRAME_EXTENTS")[2]
    grab_x, grab_y = x + 60, y + top // 2
    # Paced as a hand would: openbox starts a move on the first motion after the press.
    session.run(["xdotool", "mousemove", str(grab_x), str(grab_y), "sleep", "0.1",
                 "mousedown", "1", "sleep", "0.1",
                 "mousemove", str(grab_x + dx // 10), str(grab_y + dy // 10), "sleep", "0.1",
                 "mousemove", str(grab_x + dx), str(grab_y + dy), "sleep", "0.1",
                 "mouseup", "1"], f"a drag of window {window} by its title bar")
    session.window_manager_caught_up()
    return session.geometry(window)


def window_manager_close(session, window, way, what):
    """Closes the window as the user does under openbox: Alt+F4 or the frame's close button."""
    if way == "alt_f4":
        session.key(window, "alt+F4")
    else:
        click_close_box(session, window, what)


def uncovered_point(session, access, info):
    """A point in the access window's client area that the information window's frame leaves
    free, so that a click there reaches the access window."""
    ax, ay, aw, ah = session.geometry(access)
    ix, iy, iw, ih = session.frame_box(info)
    for px in range(ax + 10, ax + aw - 10, 20):
        for py in range(ay + 10, ay + ah - 10, 20):
            if not (ix <= px < ix + iw and iy <= py < iy + ih):
                return px, py
    raise Failure("the information window covers the whole access window")


def require_above(session, upper, lower, when):
    order = session.stacking()
    for window in (upper, lower):
        if window not in order:
            raise Failure(f"window {window} is not in _NET_CLIENT_LIST_STACKING {order} {when}")
    if order.index(upper) < order.index(lower):
        raise Failure(f"the access window is stacked above the information window {when} "
                      f"(bottom to top: {order})")


def require_transient_owner(session, info, access, when):
    owners = session.window_ids(info, "WM_TRANSIENT_FOR")
    if owners != [access]:
        raise Failure(f"the information window's WM_TRANSIENT_FOR is {owners} {when}; expected "
                      f"the access window {access}")


def require_ordinary_frame(session, window, what):
    types = session.atoms(window, "_NET_WM_WINDOW_TYPE")
    if types[:1] != ["_NET_WM_WINDOW_TYPE_NORMAL"]:
        raise Failure(f"{what} has the window type {types}; expected _NET_WM_WINDOW_TYPE_NORMAL")
    left, right, top, bottom = session.cardinals(window, "_NET_FRAME_EXTENTS") or (0, 0, 0, 0)
    # The title bar: far more than a border.
    if top <= max(left, right, bottom) or min(left, right, bottom) < 0:
        raise Failure(f"openbox gives {what} no title bar: _NET_FRAME_EXTENTS "
                      f"{left}, {right}, {top}, {bottom}")
    actions = session.atoms(window, "_NET_WM_ALLOWED_ACTIONS")
    missing = [action for action in ORDINARY_ACTIONS if action not in actions]
    if missing:
        raise Failure(f"openbox does not allow {what} {', '.join(missing)} (it allows "
                      f"{', '.join(actions)})")


# --- cases -------------------------------------------------------------------------------------

def case_owner_and_frame(session):
    access = start(session, SHORT_NOTES)
    require_ordinary_frame(session, access, "the access window")
    if session.window_ids(access, "WM_TRANSIENT_FOR"):
        raise Failure("the access window names an owner in WM_TRANSIENT_FOR")
    info = open_information_window(session, access)
    require_transient_owner(session, info, access, "while it is shown")
    require_ordinary_frame(session, info, "the information window")
    session.screenshot("information-window.png")
    # Qt takes the property away at each show; the next show must name the owner again.
    close_information_window(session, info)
    info = open_information_window(session, access, typed=True)
    require_transient_owner(session, info, access, "when it is shown again after Close")
    require_ordinary_frame(session, info, "the information window shown again")
    close_information_window(session, info)
    exit_program(session, access)


def case_stacking(session):
    access = start(session, SHORT_NOTES)
    info = open_information_window(session, access)
    require_above(session, info, access, "when it is shown")
    # A click by the user, and a raise asked for by a task bar or a pager.
    x, y = uncovered_point(session, access, info)
    session.run(["xdotool", "mousemove", str(x), str(y), "click", "1"],
                "a click on the access window")
    session.window_manager_caught_up()
    require_above(session, info, access, "after a click on the access window")
    session.run(["xdotool", "windowraise", str(access)], "a raise of the access window")
    session.window_manager_caught_up()
    require_above(session, info, access, "after a raise of the access window was asked for")
    session.screenshot("after-raise.png")
    close_information_window(session, info)
    exit_program(session, access)


def case_place_kept(session):
    access = start(session, SHORT_NOTES)
    info = open_information_window(session, access)
    first = session.geometry(info)
    moved = drag_by_title(session, info, -400, 300)
    if moved[:2] == first[:2]:
        raise Failure(f"a drag of the information window's title bar left it at {first[:2]}")

    close_information_window(session, info)
    info = open_information_window(session, access, typed=True)
    again = session.geometry(info)
    if again[:2] != moved[:2]:
        raise Failure(f"the information window, moved to {moved[:2]} and closed with Close, "
                      f"came back at {again[:2]}")

    # A close from the frame discards it: the next loading is placed as a new window is.
    session.key(info, "alt+F4")
    session.wait_unmapped(info, "Alt+F4 to close the information window")
    info = open_information_window(session, access, typed=True)
    fresh = session.geometry(info)
    if fresh[:2] != first[:2]:
        raise Failure(f"the information window loaded afresh after a close from the frame "
                      f"stands at {fresh[:2]}; openbox placed its first loading at {first[:2]}")
    close_information_window(session, info)
    exit_program(session, access)


def discard_information_window(way):
    def case(session):
        access = start(session, SHORT_NOTES)
        info = open_information_window(session, access)
        short = wait_notes_drawn(session, info, 20)
        # Changed after the loading: only a new loading reads it.
        session.write_notes(LONG_NOTES)
        window_manager_close(session, info, way, "the information window")
        wait_until(lambda: not session.window_exists(info),
                   "the information window to be discarded", WINDOW_TIMEOUT)
        session.require_running("after the information window was closed from its frame")
        if not session.is_mapped(access):
            raise Failure("the access window went away with the information window")

        again = open_information_window(session, access, typed=True)
        wait_notes_drawn(session, again, 3 * short)
        close_information_window(session, again)
        exit_program(session, access)
    return case


def close_access_window(way):
    def case(session):
        access = start(session, SHORT_NOTES)
        # Loaded and hidden, the information window keeps nothing going.
        close_information_window(session, open_information_window(session, access))
        window_manager_close(session, access, way, "the access window")
        session.expect_exit(0, f"after {way} on the access window")
    return case


def destroy_access_window(information_shown):
    def case(session):
        access = start(session, SHORT_NOTES)
        if information_shown:
            open_information_window(session, access)
        session.run(["xdotool", "windowclose", str(access)], "the access window's destruction")
        session.expect_exit(0, "after the access window was destroyed from outside")
    return case


def case_destroy_information_window(session):
    access = start(session, SHORT_NOTES)
    info = open_information_window(session, access)
    session.run(["xdotool", "windowclose", str(info)], "the information window's destruction")
    # Discarded as by a close from the frame: the access window takes input again.
    again = open_information_window(session, access, typed=True)
    if again == info:
        raise Failure("the destroyed information window was shown again")
    close_information_window(session, again)
    exit_program(session, access)


def case_focus_to_another_program(session):
    """While the information window is shown, a window of another program that the user
    activates keeps the focus: the information window asks for the activation back only from a
    window of its own program, and no window of the program is made to demand attention."""
    access = start(session, SHORT_NOTES)
    info = open_information_window(session, access)
    wait_until(lambda: session.window_ids(None, "_NET_ACTIVE_WINDOW") == [info],
               "the information window to be active", WINDOW_TIMEOUT)
    focused = wait_notes_drawn(session, info, 300)
    other, other_log = start_daemon(["xev", "-geometry", "40x40-0-0"],
                                    os.path.join(session.output_dir, "xev.log"), session.env(),
                                    session.root)
    try:
        window = session.find_window("Event Tester")
        session.run(["xdotool", "windowactivate", "--sync", str(window)],
                    "the activation of the other program's window")
        # Drawn without the dotted rectangle along its sides (a few hundred light pixels), the
        # notes box shows that the program has taken the focus's going; the window manager then
        # handles what the program asked of it before.
        try:
            wait_until(lambda: notes_light(session, info) < focused - 200,
                       "the notes box to lose its focus mark", WINDOW_TIMEOUT)
        except Failure as failure:
            raise Failure(f"{failure}: the active window is "
                          f"{session.window_ids(None, '_NET_ACTIVE_WINDOW')}, the other "
                          f"program's is {window}") from None
        session.window_manager_caught_up()
        active = session.window_ids(None, "_NET_ACTIVE_WINDOW")
        if active != [window]:
            raise Failure(f"the active window is {active}, not the other program's {window}, "
                          "after the user activated it while the information window was shown")
        for own, what in ((access, "access"), (info, "information")):
            if "_NET_WM_STATE_DEMANDS_ATTENTION" in session.atoms(own, "_NET_WM_STATE"):
                raise Failure(f"the {what} window demands attention after the user activated "
                              "another program")
    finally:
        end_group(other)
        other_log.close()
    session.run(["xdotool", "windowactivate", "--sync", str(info)],
                "the activation of the information window")
    close_information_window(session, info)
    exit_program(session, access)


CASES = {
    "owner_and_frame": case_owner_and_frame,
    "stacking": case_stacking,
    "place_kept": case_place_kept,
    "alt_f4_information": discard_information_window("alt_f4"),
    "close_button_information": discard_information_window("close_button"),
    "alt_f4_access": close_access_window("alt_f4"),
    "close_button_access": close_access_window("close_button"),
    "destroy_access": destroy_access_window(information_shown=False),
    "destroy_access_information_shown": destroy_access_window(information_shown=True),
    "destroy_information": case_destroy_information_window,
    "focus_to_another_program": case_focus_to_another_program,
}


def main():
    args = case_arguments(CASES).parse_args()
    return run_case(args, CASES[args.case], window_manager=True)


if __name__ == "__main__":
    sys.exit(main())
