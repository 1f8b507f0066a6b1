# SPDX-License-Identifier: MIT
"""Cases that drive the real keywarden program natively under Wayland, in weston, with real
input (tests/support/westonsession.py).

Run one case: test_wayland.py CASE --scale 1|2 --program keywarden --passwd keywarden-passwd
--output DIR. weston places the windows itself; the cases find them on screenshots of its
output, which stay in DIR.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from places import (ACCESS_EXIT, ACCESS_OK, ACCESS_PASSWORD_BOX, ACCESS_STATUS,  # noqa: E402
                    ACCESS_TRIES, FRAME2, INFO_CLOSE, INFO_NOTES, inside)
from program_steps import (NOTES, PASSWORD, case_arguments, light_pixel_count,  # noqa: E402
                           run_case)
from westonsession import Failure, WestonSession, wait_until  # noqa: E402
from xsession import WINDOW_TIMEOUT  # noqa: E402

OTHER_NOTES = (b"Another first line\r\n"
               b"every line of this file differs\r\n"
               b"from those of the first one\r\n")
ACCESS_CHECK_BOX = inside(FRAME2, (120, 1680, 1575, 255))  # Check1
# Client areas in twips, as designed.
ACCESS_SIZE = (7905, 4545)
INFO_SIZE = (4545, 5475)
ACCESS = "the access window"
INFO = "the information window"


def start(session):
    session.set_access_password(PASSWORD)
    session.write_notes(NOTES)
    session.start_program()
    return session.find_client(ACCESS_SIZE, ACCESS)


def enter(session, access, text):
    """Replaces what the password box holds with `text` and presses OK."""
    session.click_control(access, ACCESS_PASSWORD_BOX, "the password box")
    session.press("ctrl+a", "BackSpace")
    if text:
        session.type_keys(text)
    session.click_control(access, ACCESS_OK, "OK of the access window")


def wait_changed(session, box, before, what):
    def changed():
        session.require_running(f"while waiting for {what}")
        session.screen()
        return session.region(box) != before
    wait_until(changed, what, WINDOW_TIMEOUT)


def notes_below_first_line(session, info):
    # The caret blinks at the start of the first line; the lines below it show the text alone.
    # The box's border and the focus rectangle inside it, there only while the box has the
    # focus, are left out.
    x, y, width, height = session.control_box_in(info, INFO_NOTES)
    skip, edge = 20 * session.scale, 3 * session.scale
    session.park_pointer()
    session.screen()
    return session.region((x + edge, y + skip, width - 2 * edge, height - skip - edge))


def open_information_window(session, access, password=None):
    """Presses OK, after typing the password if one is given; the information window's box."""
    if password:
        enter(session, access, password)
    else:
        session.click_control(access, ACCESS_OK, "OK of the access window")
    info = session.find_client(INFO_SIZE, INFO)
    # The text is drawn: light text on black, far beyond what a caret makes.
    notes = session.control_box_in(info, INFO_NOTES)
    wait_until(lambda: (session.screen() and
                        light_pixel_count(session.region(notes)) > 300 * session.scale ** 2),
               "the notes text to be drawn", WINDOW_TIMEOUT)
    return info


def covers(box, point):
    x, y, width, height = box
    return x <= point[0] < x + width and y <= point[1] < y + height


def centre(box):
    x, y, width, height = box
    return x + width // 2, y + height // 2


def move_beside(session, access, info):
    """Drags the information window by its title bar to the right of the access window, or to
    the left edge of the output where there is no room on the right; its new box."""
    s = session.scale
    x, y, width, _ = info
    grip = (x + width // 3, y - 15 * s)  # in the title bar, left of the title
    right = access[0] + access[2] + 12 * s
    to_x = right if right + width + 8 * s <= session.output[0] else 8 * s
    session.drag(grip, (grip[0] + to_x - x, grip[1]), "a drag of the information window")
    moved = session.find_client(INFO_SIZE, INFO)
    if moved == info:
        raise Failure(f"the information window did not move when dragged by its title bar "
                      f"(see {session.last_screen})")
    return moved


def check_access_window_blocked(session, access, info):
    """Clicks on the access window do nothing while the information window is shown: on Exit,
    on its close button, on the check box, wherever the information window leaves them
    uncovered. The program takes its input in order, so once a later click on Close has hidden
    the information window, the earlier clicks have been refused."""
    title = 30 * session.scale  # the information window's title bar above its client area
    x, y, width, height = info
    info_frame = (x, y - title, width, height + title)
    check_box = session.control_box_in(access, ACCESS_CHECK_BOX)
    targets = [(centre(session.control_box_in(access, ACCESS_EXIT)), "Exit of the access window"),
               (session.close_button(access), "the close button of the access window"),
               (centre(check_box), "the check box of the access window")]
    reachable = [(point, what) for point, what in targets if not covers(info_frame, point)]
    if not reachable:
        raise Failure(f"weston put the information window at {info} over Exit, the close "
                      f"button and the check box of the access window at {access}")
    check_box_before = session.region(check_box)
    for point, what in reachable:
        session.click_at(point, what)
    session.click_control(info, INFO_CLOSE, "Close of the information window")
    session.wait_client_gone(INFO_SIZE, "Close to hide the information window")
    clicked = " and ".join(what for _, what in reachable)
    session.require_running(f"after clicks on {clicked} while the information window was "
                            f"shown")
    if session.region(check_box) != check_box_before:
        raise Failure(f"the check box changed after clicks on {clicked} while the information "
                      f"window was shown")
    return clicked


def case_session(session):
    """The gate, the modal information window, Close and a close from its frame, and the end
    at the last try."""
    access = start(session)
    session.screen("start.png")
    status = session.control_box_in(access, ACCESS_STATUS)
    tries = session.control_box_in(access, ACCESS_TRIES)
    unjudged = light_pixel_count(session.region(status))  # "???"

    tries_at_start = session.region(tries)
    enter(session, access, "wrong")
    wait_changed(session, tries, tries_at_start, "the tries line to change after a refusal")
    denied = session.region(status)
    if light_pixel_count(denied) < 3 * unjudged:
        raise Failure(f"the status line shows {light_pixel_count(denied)} light pixels after a "
                      f"refused entry, {unjudged} before: \"Access Denied.\" is not drawn "
                      f"(see refused.png)")
    session.screen("refused.png")

    tries_after_refusal = session.region(tries)
    info = open_information_window(session, access, PASSWORD)
    session.screen("information.png")
    first_text = notes_below_first_line(session, info)
    info = move_beside(session, access, info)
    session.screen("moved.png")
    clicked = check_access_window_blocked(session, access, info)
    print(f"while the information window was shown: clicks on {clicked} were refused")
    session.screen("hidden.png")
    if session.client_areas(ACCESS_SIZE) != [access]:
        raise Failure("the access window is not where it was after the information window "
                      "was hidden")
    if session.region(status) == denied:
        raise Failure("the status line reads as after the refusal once the password was "
                      "accepted (see hidden.png)")
    if session.region(tries) != tries_after_refusal:
        raise Failure("the tries line changed on an accepted entry (see hidden.png)")

    # Close kept the window: shown again, it holds its text, and the file is not read again.
    session.write_notes(OTHER_NOTES)
    info = open_information_window(session, access)
    session.screen("reopened.png")
    if notes_below_first_line(session, info) != first_text:
        raise Failure("after Close and OK, the information window does not show the text it "
                      "held (see reopened.png)")

    # A close from its frame discards it: the next showing reads the file afresh.
    session.click_at(session.close_button(info), "the close button of the information window")
    session.wait_client_gone(INFO_SIZE, "the close button to close the information window")
    session.require_running("after the information window was closed from its frame")
    info = open_information_window(session, access)
    session.screen("reloaded.png")
    if notes_below_first_line(session, info) == first_text:
        raise Failure("after a close from the frame and OK, the information window shows the "
                      "old text, not the file's new one (see reloaded.png)")
    session.click_control(info, INFO_CLOSE, "Close of the information window")
    session.wait_client_gone(INFO_SIZE, "Close to hide the information window")

    before = session.region(tries)
    enter(session, access, "wrong")
    wait_changed(session, tries, before, "the tries line to change after the second refusal")
    session.screen("last-try.png")
    session.click_control(access, ACCESS_OK, "OK of the access window")
    session.expect_exit(2, "after the third refused entry")


def case_exit(session):
    access = start(session)
    session.click_control(access, ACCESS_EXIT, "Exit of the access window")
    session.expect_exit(0, "after Exit")


def case_frame_close(session):
    access = start(session)
    session.click_at(session.close_button(access), "the close button of the access window")
    session.expect_exit(0, "after a click on the close button of the access window")


CASES = {
    "session": case_session,
    "exit": case_exit,
    "frame_close": case_frame_close,
}


def main():
    parser = case_arguments(CASES)
    parser.add_argument("--scale", type=int, choices=(1, 2), required=True)
    args = parser.parse_args()
    return run_case(args, CASES[args.case], WestonSession,
                    name=f"{args.case} at scale {args.scale}", kept="logs and screenshots",
                    scale=args.scale)


if __name__ == "__main__":
    sys.exit(main())
