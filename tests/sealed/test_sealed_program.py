#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The real program in its own X server (tests/support/xsession.py) with a notes file that
Debian's age sealed with the access password (`age -p`, or `age -a -p`, answered on a
pseudo-terminal): OK shows exactly the text that the same notes file shows in the clear, read
back from the box by select all and copy. Sealed with another password, OK brings the error
report and no information window, and the program ends with status 1. While the key of a note
sealed at the work factor age -p writes is derived, the pointer over the access window is another
cursor than before OK (the busy one), and once the window is shown it is the usual one again;
so it is while a wrong entry is judged against the digest keywarden-passwd writes.

usage: test_sealed_program.py CASE --program KEYWARDEN --passwd KEYWARDEN_PASSWD --output DIR
                              --sealer SEALED_NOTE_TOOL --cursor-names CURSOR_NAMES
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from places import (ACCESS_OK, ACCESS_PASSWORD_BOX, ACCESS_TRIES, INFO_CLOSE,  # noqa: E402
                    INFO_NOTES, INFO_TITLE as INFO)
from program_steps import (NOTES, PASSWORD, case_arguments, close_information_window,  # noqa: E402
                           enter, error_report_ends_program, exit_program,
                           open_information_window, run_case, start)
from test_age_interop import age_on_terminal  # noqa: E402
from xsession import Failure, require_tools, wait_until, WINDOW_TIMEOUT  # noqa: E402

# Windows-1252 with CR LF, several pieces of 64 KiB long.
SEALED_NOTES = NOTES + b"caf\xe9 \x80 \x93quoted\x94\r\n" + b"".join(
    b"line %05d of the private notes\r\n" % n for n in range(3000))
AGE = "/usr/bin/age"


def sealed_by_age(session, passphrase, armored):
    plain = os.path.join(session.workdir, "notes.plain")
    sealed = os.path.join(session.workdir, "notes.age")
    with open(plain, "wb") as out:
        out.write(SEALED_NOTES)
    status, said = age_on_terminal(AGE, ["-p"] + (["-a"] if armored else []) +
                                   ["-o", sealed, plain], [passphrase, passphrase],
                                   time.monotonic() + 60)
    if status != 0:
        raise Failure(f"age -p failed ({status}): {said}")
    with open(sealed, "rb") as result:
        data = result.read()
    os.remove(plain)
    os.remove(sealed)
    return data


def copied_notes(session, info):
    """The notes box's whole text, selected and copied, as the clipboard hands it out."""
    session.click(info, INFO_NOTES, "the notes box")
    session.key(info, "ctrl+a", "ctrl+c")
    text = []

    def copied():
        done = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                              env=session.env(), timeout=10)
        text[:] = [done.stdout]
        return done.returncode == 0 and len(done.stdout) > len(SEALED_NOTES) // 2
    wait_until(copied, "the notes box's text to be on the clipboard", WINDOW_TIMEOUT)
    return text[0]


def shown_text(session, notes):
    """Starts the program with this notes file, opens the information window and returns the
    text it shows; Close and Exit after."""
    access = start(session, notes)
    info = open_information_window(session, access)
    text = copied_notes(session, info)
    close_information_window(session, info)
    exit_program(session, access)
    return text


def sealed_shown(session, armored):
    plain = shown_text(session, SEALED_NOTES)
    sealed = shown_text(session, sealed_by_age(session, PASSWORD, armored))
    if sealed != plain:
        raise Failure(f"the sealed note shows {len(sealed)} bytes that differ from the "
                      f"{len(plain)} of the same note in the clear")


def another_password(session):
    access = start(session, sealed_by_age(session, PASSWORD + "!", False))
    enter(session, access, PASSWORD)
    error_report_ends_program(session)


def cursors_around_ok(session, args, access, settle):
    """The names of the cursors shown from the pointer's move onto OK of the access window,
    through a click on it, until settle() has moved the pointer so that the first cursor is
    shown again. settle() returns what it waited for, which is returned beside the names."""
    x, y, width, height = session.control_box(access, ACCESS_OK)
    session.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2)],
                "the pointer onto OK")
    watcher = subprocess.Popen([args.cursor_names], env=session.env(), stdout=subprocess.PIPE,
                               text=True)
    try:
        first = watcher.stdout.readline().strip()
        if not first:
            raise Failure("cursor_names said nothing")
        session.run(["xdotool", "click", "1"], "a click on OK of the access window")
        settled = settle()
        names = [first]
        wait_until(lambda: names.append(watcher.stdout.readline().strip()) or names[-1] == first,
                   "the usual cursor again", WINDOW_TIMEOUT)
    finally:
        watcher.kill()
        watcher.wait()
    return names, settled


def pointer_onto(session, window, place, what):
    x, y, width, height = session.control_box(window, place)
    session.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2)], what)


def require_busy_cursor(names, while_what):
    if not any(name not in (names[0], "text") for name in names[1:-1]):
        raise Failure(f"no other cursor than {names[0]!r} while {while_what}: {names}")


def busy_cursor(session, args):
    sealed = subprocess.run([args.sealer, "seal", "18", "binary"], input=SEALED_NOTES,
                            capture_output=True, check=True, timeout=60,
                            env=dict(os.environ, SEALED_NOTE_PASSPHRASE=PASSWORD)).stdout
    access = start(session, sealed)
    session.type_text(access, PASSWORD)

    def onto_close():
        # The usual cursor again, now over Close of the information window.
        info = session.find_window(INFO)
        pointer_onto(session, info, INFO_CLOSE, "the pointer onto Close")
        return info
    names, info = cursors_around_ok(session, args, access, onto_close)
    require_busy_cursor(names, "the key was derived")
    close_information_window(session, info)
    exit_program(session, access)


def busy_cursor_while_judging(session, args):
    """A wrong entry judged against the digest keywarden-passwd wrote, at its full costs."""
    access = start(session, NOTES)
    session.type_text(access, "wrong")
    tries = session.control_box(access, ACCESS_TRIES)
    before = session.grab(tries)

    def judged():
        wait_until(lambda: (session.require_running("after the refused entry")
                            or session.grab(tries) != before),
                   "the tries line to change after the refused entry", WINDOW_TIMEOUT)
        # Off OK and back: the usual cursor is shown again once the entry is judged.
        pointer_onto(session, access, ACCESS_PASSWORD_BOX, "the pointer onto the password box")
        pointer_onto(session, access, ACCESS_OK, "the pointer back onto OK")
    names, _ = cursors_around_ok(session, args, access, judged)
    require_busy_cursor(names, "the entry was judged")
    exit_program(session, access)


CASES = {
    "sealed_by_age_shown": lambda session, args: sealed_shown(session, False),
    "armored_by_age_shown": lambda session, args: sealed_shown(session, True),
    "sealed_with_another_password": lambda session, args: another_password(session),
    "busy_cursor_while_opening": busy_cursor,
    "busy_cursor_while_judging": busy_cursor_while_judging,
}


def main():
    parser = case_arguments(CASES)
    parser.add_argument("--sealer", required=True)
    parser.add_argument("--cursor-names", required=True)
    args = parser.parse_args()
    case = CASES[args.case]
    return run_case(args, lambda session: case(session, args), name=f"sealed {args.case}",
                    before=lambda: require_tools("xclip", "age"))


if __name__ == "__main__":
    sys.exit(main())
