# SPDX-License-Identifier: MIT
"""Steps that the drivers of the real program in an X server (xsession.py) share: starting it at
the access window, entries, the information window opened and closed, Exit, the light pixels of
a picture, and the command line and PASS or FAIL of a driver that runs one case.

A driver's command line: CASE --program KEYWARDEN --passwd KEYWARDEN_PASSWD --output DIR, and
options of its own.
"""

import argparse

from places import (ACCESS_EXIT, ACCESS_OK, ACCESS_PASSWORD_BOX, ACCESS_TITLE, ACCESS_TRIES,
                    INFO_CLOSE, INFO_TITLE, REPORT_TITLE)
from xsession import Failure, Session, lightness, wait_until, WINDOW_TIMEOUT

PASSWORD = "Lantern8Saga"
NOTES = (b"Zephon's notes, first line\r\n"
         b"  the second line starts with two blanks\r\n"
         b"third line, and a final CR LF\r\n")


# --- steps -------------------------------------------------------------------------------------
def password_masks(session, access):
    """How many mask characters the password box shows: the runs of dark columns inside its
    frame two pixels wide or more, which the one-pixel text cursor is not. Counts up to the
    ten or so that fit."""
    x, y, width, height = session.control_box(access, ACCESS_PASSWORD_BOX)
    w, h = width - 6, height - 6
    rgb = session.grab((x + 3, y + 3, w, h))
    dark = [any(sum(rgb[(row * w + column) * 3:(row * w + column) * 3 + 3]) < 300
                for row in range(h)) for column in range(w)]
    runs, run = 0, 0
    for column in dark + [False]:
        if column:
            run += 1
            continue
        runs += run >= 2
        run = 0
    return runs


def wait_masks(session, access, count, after):
    """Waits until the password box shows `count` masks and nothing else. A screen reader's key
    listener holds typed keys back, but not a click: a test waits for this before OK."""
    try:
        wait_until(lambda: password_masks(session, access) == count,
                   f"the password box to show {count} masks after {after}", WINDOW_TIMEOUT)
    except Failure as failure:
        raise Failure(f"{failure}; it shows {password_masks(session, access)}") from None


def start(session, notes):
    """Sets the access password, writes the notes file (none if notes is None), starts the
    program and returns its access window once it is shown."""
    session.set_access_password(PASSWORD)
    if notes is not None:
        session.write_notes(notes)
    session.start_program()
    return session.find_window(ACCESS_TITLE)


def enter(session, access, text):
    session.type_text(access, text)
    session.click(access, ACCESS_OK, "OK of the access window")


def refuse(session, access, ordinal):
    """Enters a wrong password and waits until the tries line, redrawn with a new number, shows
    that this OK has been judged."""
    tries = session.control_box(access, ACCESS_TRIES)
    before = session.grab(tries)
    enter(session, access, "wrong")
    wait_until(lambda: (session.require_running(f"after the {ordinal} refused entry")
                        or session.grab(tries) != before),
               f"the tries line to change after the {ordinal} refused entry", WINDOW_TIMEOUT)


def open_information_window(session, access, typed=False):
    """Presses OK, after typing the password unless it is in the password box already (typed);
    the information window once it is shown."""
    if typed:
        session.click(access, ACCESS_OK, "OK of the access window")
    else:
        enter(session, access, PASSWORD)
    return session.find_window(INFO_TITLE)


def close_information_window(session, info):
    session.click(info, INFO_CLOSE, "Close of the information window")
    session.wait_unmapped(info, "Close to hide the information window")


def error_report_ends_program(session):
    """An OK whose notes cannot be shown: the error report comes without the information window,
    and dismissing it ends the program with status 1."""
    report = session.find_window(REPORT_TITLE)
    if session.visible_windows(INFO_TITLE):
        raise Failure("the information window is shown beside the error report")
    session.screenshot("error-report.png")
    session.key(report, "Return")
    session.expect_exit(1, "after the error report was dismissed")


def exit_program(session, access, when="after Exit"):
    """Clicks Exit of the access window; the program must end with status 0."""
    session.click(access, ACCESS_EXIT, "Exit of the access window")
    session.expect_exit(0, when)


def light_pixel_count(pixels):
    """How many pixels are light (above mid-grey): of RGB bytes as Session.grab gives them, or of
    RGB triples as a Shot's region gives them."""
    if isinstance(pixels, (bytes, bytearray)):
        data = pixels
        pixels = (data[i:i + 3] for i in range(0, len(data) - 2, 3))
    return sum(1 for rgb in pixels if lightness(rgb) > 128)


# --- the driver ----------------------------------------------------------------------------

def case_arguments(cases):
    """The parser of a driver's command line; the driver adds its own options."""
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(cases))
    parser.add_argument("--program", required=True)
    parser.add_argument("--passwd", required=True)
    parser.add_argument("--output", required=True)
    return parser


def run_case(args, case, session_type=Session, before=None, name=None, kept="logs",
             **options):
    """Runs case(session) in a session_type(args.program, args.passwd, args.output, **options),
    which is closed after it, once before() has run if it is given; prints PASS or FAIL with the
    case's name (args.case unless `name` is given), the failure and where the `kept` files are.
    Returns the driver's exit status."""
    name = name or args.case
    try:
        if before is not None:
            before()
        with session_type(args.program, args.passwd, args.output, **options) as session:
            case(session)
    except Failure as failure:
        print(f"FAIL {name}: {failure} ({kept} in {args.output})")
        return 1
    print(f"PASS {name}")
    return 0
