# SPDX-License-Identifier: MIT
"""Dead keys and Compose sequences typed into the real program's password box, through ibus
(tests/support/inputmethod.py) or the toolkit's own composing, under German and French
keyboard layouts, with and without a real screen reader (tests/support/screenreader.py), typed
by xdotool into a private X server (tests/support/xsession.py) inside a D-Bus session of the
test's own.

Run: test_input_method.py CASE --program keywarden --passwd keywarden-passwd --output DIR.

In each case an entry that differs from the password by its accents is refused; the password
typed with dead keys, and typed with Compose sequences, is accepted. Under ibus, no key typed
into the password box reaches ibus, while keys typed into the notes box do: the program does
type through ibus.
"""

import argparse
import contextlib
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import dbus_session  # noqa: E402
from inputmethod import InputMethod  # noqa: E402
from program_steps import wait_masks  # noqa: E402
from places import (ACCESS_OK, ACCESS_PASSWORD_BOX, ACCESS_TITLE, ACCESS_TRIES,  # noqa: E402
                    INFO_CLOSE, INFO_TITLE)
from screenreader import ScreenReader  # noqa: E402
from xsession import Failure, WINDOW_TIMEOUT, wait_until  # noqa: E402

# Per layout: the password, keys that type it with dead keys and with Compose sequences, and
# keys that type it with other accents. The keys are on the layout, so xdotool never maps one.
LAYOUTS = {
    "de": {"password": "été",
           "dead keys": ["dead_acute", "e", "t", "dead_acute", "e"],
           "compose": ["Multi_key", "apostrophe", "e", "t", "Multi_key", "apostrophe", "e"],
           "other accents": ["dead_grave", "e", "t", "dead_grave", "e"]},
    "fr": {"password": "Noël",
           "dead keys": ["N", "o", "dead_diaeresis", "e", "l"],
           "compose": ["N", "o", "Multi_key", "quotedbl", "e", "l"],
           "other accents": ["N", "o", "dead_circumflex", "e", "l"]},
}
# case: (input method, layout, screen reader)
CASES = {
    "ibus_de": ("ibus", "de", False),
    "ibus_fr": ("ibus", "fr", False),
    "ibus_de_reader": ("ibus", "de", True),
    "ibus_fr_reader": ("ibus", "fr", True),
    "compose_de": ("compose", "de", False),
    "compose_de_reader": ("compose", "de", True),
}
IBUS_TRAFFIC = "qt.qpa.input.methods: filterEvent"
SESSION_TIMEOUT = 150  # the whole test in its D-Bus session; CTest's limit lies above it


class TypedSession(dbus_session.BusSession):
    """The program on the test's session bus, typing through the input method if one is set,
    with the toolkit telling which keys it passed to ibus."""

    input_method = None

    def program_env(self):
        env = self.env()
        env["QT_LOGGING_RULES"] = "qt.qpa.input.methods.debug=true"
        if self.input_method is not None:
            env.update(self.input_method.program_env())
        return env


def judged(session, access, what):
    """Presses OK and waits for the verdict: "accepted" once the information window shows,
    "refused" once the tries line is drawn anew."""
    tries = session.control_box(access, ACCESS_TRIES)
    before = session.grab(tries)
    session.click(access, ACCESS_OK, "OK of the access window")

    # The information window may open over the tries line: the picture is taken first, so that
    # a window drawn there shows as mapped when asked next.
    def verdict():
        session.require_running(f"after OK with {what}")
        redrawn = session.grab(tries) != before
        if session.visible_windows(INFO_TITLE):
            return "accepted"
        return "refused" if redrawn else None
    return wait_until(verdict, f"the entry typed with {what} to be judged", WINDOW_TIMEOUT)


def enter(session, access, keys, what, expected, length):
    session.click(access, ACCESS_PASSWORD_BOX, "the password box")
    session.key(access, "ctrl+a", "BackSpace")
    session.key(access, *keys)
    # A mask for each character, and nothing else: no composing shows.
    wait_masks(session, access, length, f"the keys of {what}")
    got = judged(session, access, what)
    if got != expected:
        raise Failure(f"the entry typed with {what} ({' '.join(keys)}) was {got}; it must be "
                      f"{expected}")


def close_information_window(session):
    info = session.find_window(INFO_TITLE)
    session.click(info, INFO_CLOSE, "Close of the information window")
    session.wait_unmapped(info, "Close to hide the information window")


def check_ibus_serves_program(session):
    """The program types through ibus, but not in the password box: no key typed there reached
    ibus, and a key typed into the notes box of the information window does."""
    if IBUS_TRAFFIC in session.program_output():
        raise Failure("keys typed into the password box went to ibus")
    info = session.find_window(INFO_TITLE)
    session.key(info, "x")
    wait_until(lambda: IBUS_TRAFFIC in session.program_output(),
               "a key typed into the notes box to go through ibus", WINDOW_TIMEOUT)


def run_case(case, args):
    method, layout, with_reader = CASES[case]
    with contextlib.ExitStack() as started:
        session = started.enter_context(TypedSession(args.program, args.passwd, args.output))
        if method == "ibus":
            session.input_method = started.enter_context(
                InputMethod(session, layout, args.output))
        else:
            session.run(["setxkbmap", "-layout", layout, "-option", "compose:ralt"],
                        f"the keyboard layout {layout}")
        reader = started.enter_context(ScreenReader(session, args.output)) if with_reader \
            else None
        type_entries(session, reader, method, LAYOUTS[layout])


def type_entries(session, reader, method, data):
    session.set_access_password(data["password"])
    session.write_notes(b"notes\r\n")
    since = reader.mark() if reader else 0
    session.start_program()
    access = session.find_window(ACCESS_TITLE)
    session.focus(access)
    if reader:
        reader.wait_heard(lambda heard: ACCESS_TITLE in heard, since,
                          "Orca to speak the access window's title once it has the focus")
    length = len(data["password"])
    enter(session, access, data["other accents"], "other accents", "refused", length)
    enter(session, access, data["dead keys"], "dead keys", "accepted", length)
    if method == "ibus":
        check_ibus_serves_program(session)
    close_information_window(session)
    enter(session, access, data["compose"], "Compose sequences", "accepted", length)
    close_information_window(session)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    args = dbus_session.parse_arguments(parser)
    return dbus_session.run_test(__file__, f"input_method {args.case}", SESSION_TIMEOUT,
                                 lambda args: run_case(args.case, args), args,
                                 f"logs in {args.output}")


if __name__ == "__main__":
    sys.exit(main())
