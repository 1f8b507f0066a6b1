# SPDX-License-Identifier: MIT
"""Cases that drive the real keywarden program in its own X server with real input.

Run one case: test_real_program.py CASE --program keywarden --passwd keywarden-passwd
--close-request send_close_request --output DIR. The X server runs no window manager: a close
from the frame is the WM_DELETE_WINDOW request that a window manager would send, and the
windows open where the program puts them.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from places import (ACCESS_EXIT, ACCESS_OK, ACCESS_TITLE,  # noqa: E402
                    INFO_CLOSE, INFO_NOTES, INFO_TITLE as INFO, REPORT_TITLE as REPORT)
from program_steps import (NOTES, PASSWORD, case_arguments, close_information_window,  # noqa: E402
                           enter, error_report_ends_program, exit_program,
                           light_pixel_count, open_information_window,
                           refuse, run_case, start, wait_masks)
from xsession import Failure, wait_until, WINDOW_TIMEOUT  # noqa: E402


def case_three_refusals(session):
    access = start(session, NOTES)
    for ordinal in ("first", "second"):
        refuse(session, access, ordinal)
        session.require_running(f"after the {ordinal} refused entry")
    session.click(access, ACCESS_OK, "OK of the access window")
    session.expect_exit(2, "after the third refused entry")


def case_exit(session):
    access = start(session, NOTES)
    exit_program(session, access)


def case_close_request(session):
    access = start(session, NOTES)
    session.request_close(access)
    session.expect_exit(0, "after a close request to the access window")


def case_close_request_after_information_hidden(session):
    access = start(session, NOTES)
    info = open_information_window(session, access)
    close_information_window(session, info)
    session.require_running("after Close on the information window")
    if not session.is_mapped(access):
        raise Failure("the access window is not shown after the information window was hidden")
    session.request_close(access)
    session.expect_exit(0, "after a close request to the access window, the information "
                           "window loaded but hidden")


def case_access_window_blocked_while_information_shown(session):
    access = start(session, NOTES)
    info = open_information_window(session, access)
    ix, iy, iw, ih = session.geometry(info)
    ex, ey, ew, eh = session.control_box(access, ACCESS_EXIT)
    if ix <= ex + ew // 2 < ix + iw and iy <= ey + eh // 2 < iy + ih:
        raise Failure("the information window covers Exit of the access window, so a click "
                      "cannot reach it")

    session.request_close(access)
    session.click(access, ACCESS_EXIT, "Exit of the access window")
    # The program takes its input in order: once Close, sent after the close request and the
    # click, has hidden the information window while the access window is still there, the
    # close request and the click came first and were refused.
    session.click(info, INFO_CLOSE, "Close of the information window")
    session.wait_unmapped(info, "Close to hide the information window")
    session.require_running("after a close request and a click on Exit aimed at the access "
                            "window while the information window was shown")
    if not session.is_mapped(access):
        raise Failure("the access window went away after a close request while the "
                      "information window was shown")

    exit_program(session, access, "after Exit once the information window was hidden")


def case_delete_whole_line(session):
    """The X11 key that deletes the whole line (Ctrl+U) empties the box, also when only part of
    it is selected: the password typed after it opens the information window."""
    access = start(session, NOTES)
    session.type_text(access, PASSWORD + "xy")
    session.key(access, "shift+Left", "ctrl+u")
    wait_masks(session, access, 0, "Shift+Left and Ctrl+U")
    info = open_information_window(session, access)
    close_information_window(session, info)
    exit_program(session, access)


def case_missing_notes_file(session):
    access = start(session, None)
    enter(session, access, PASSWORD)
    error_report_ends_program(session)


def case_notes_shown(session):
    access = start(session, NOTES)
    info = open_information_window(session, access)
    notes = session.control_box(info, INFO_NOTES)
    # The notes box is light text on black: the designed text is blanks, so light pixels beyond
    # the caret's few mean that the file's text is drawn.
    wait_until(lambda: light_pixel_count(session.grab(notes)) > 300,
               "the notes text to be drawn in the notes box", WINDOW_TIMEOUT)
    session.screenshot("information-window.png")
    close_information_window(session, info)
    exit_program(session, access)


def untrusted_setting(session, shape):
    """A setting that others could write, or a FIFO in its place: the program shows the error
    report, never the access window, without waiting on the FIFO, and ends with 1."""
    session.set_access_password(PASSWORD)
    session.write_notes(NOTES)
    folder = os.path.join(session.config_home, "keywarden")
    setting = os.path.join(folder, "keywarden.conf")
    if shape == "file 0666":
        os.chmod(setting, 0o666)
    elif shape == "folder 0777":
        os.chmod(folder, 0o777)
    else:
        os.remove(setting)
        os.mkfifo(setting)
    session.start_program()
    report = session.find_window(REPORT)
    if session.visible_windows(ACCESS_TITLE):
        raise Failure(f"the access window is shown, with the setting's {shape}")
    session.screenshot("error-report.png")
    session.key(report, "Return")
    session.expect_exit(1, f"after the error report on the setting's {shape} was dismissed")


CASES = {
    "three_refusals": case_three_refusals,
    "exit": case_exit,
    "close_request": case_close_request,
    "close_request_after_information_hidden": case_close_request_after_information_hidden,
    "access_window_blocked_while_information_shown":
        case_access_window_blocked_while_information_shown,
    "missing_notes_file": case_missing_notes_file,
    "notes_shown": case_notes_shown,
    "delete_whole_line": case_delete_whole_line,
    "setting_writable_by_others": lambda session: untrusted_setting(session, "file 0666"),
    "setting_folder_writable_by_others": lambda session: untrusted_setting(session,
                                                                           "folder 0777"),
    "setting_fifo": lambda session: untrusted_setting(session, "FIFO"),
}


def main():
    parser = case_arguments(CASES)
    parser.add_argument("--close-request", required=True)
    args = parser.parse_args()
    return run_case(args, CASES[args.case], close_tool=args.close_request)


if __name__ == "__main__":
    sys.exit(main())
