# SPDX-License-Identifier: MIT
"""The real program heard through a real screen reader: Orca 43 and speech-dispatcher
(tests/support/screenreader.py), in a D-Bus session of the test's own, with the program in a
private X server (tests/support/xsession.py).

Run: test_screen_reader.py --program keywarden --passwd keywarden-passwd --output DIR.

A refused entry is heard as "Access Denied." and the new number of tries, a second one in a row
too, though the status line reads as before; an accepted one as "Override Access". No character
typed into the password box is ever spoken. What Orca spoke goes to DIR/orca-debug.txt.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import dbus_session  # noqa: E402
from places import (ACCESS_OK, ACCESS_PASSWORD_BOX, ACCESS_TITLE, INFO_CLOSE,  # noqa: E402
                    INFO_TITLE)
from program_steps import wait_masks  # noqa: E402
from screenreader import ScreenReader  # noqa: E402
from xsession import Failure  # noqa: E402

# Entries whose characters, alone or in runs, nothing else that Orca says holds: no digit that
# the tries line shows, no word of the windows.
PASSWORD = "Qx7vJz9K"
WRONG = ("Wm4Yq8", "Zk9Pq4")
SESSION_TIMEOUT = 150  # the whole test in its D-Bus session; CTest's limit lies above it


def said(text):
    """Orca's notification: the role, then the label's text."""
    return lambda heard: heard == f"notification {text}" or heard == f"notification {text}."


def typed_spoken(utterances, entries):
    """The utterances that speak any typed character: an utterance made only of a run of an
    entry's characters (key and character echo), or one holding a run of three or more."""
    leaks = []
    for heard in utterances:
        bare = heard.strip(" .'\"")
        for entry in entries:
            runs = {entry[i:j] for i in range(len(entry)) for j in range(i + 3, len(entry) + 1)}
            if (bare and bare in entry) or any(run in heard for run in runs):
                leaks.append(heard)
                break
    return leaks


def clear_and_type(session, reader, access, text):
    session.click(access, ACCESS_PASSWORD_BOX, "the password box")
    session.key(access, "ctrl+a", "BackSpace")
    keys = reader.key_mark()
    session.type_text(access, text)
    wait_masks(session, access, len(text), f"typing \"{text}\"")
    reader.wait_keys_handled(len(text), keys, f"Orca to handle the {len(text)} keys of \"{text}\"")


def refuse(session, reader, access, entry, tries):
    clear_and_type(session, reader, access, entry)
    since = reader.mark()
    session.click(access, ACCESS_OK, "OK of the access window")
    reader.wait_heard(said("Access Denied."), since,
                      f"Orca to speak \"Access Denied.\" after the refused entry with {tries} "
                      f"tries left")
    reader.wait_heard(said(tries), since,
                      f"Orca to speak the number of tries left, {tries}, after the refused entry")


def run_inside(args):
    # The program's accessibility bridge is left to find the screen reader as it finds one on a
    # desktop.
    with dbus_session.BusSession(args.program, args.passwd, args.output) as session, \
            ScreenReader(session, args.output) as reader:
        session.set_access_password(PASSWORD)
        session.write_notes(b"Zephon's notes\r\n")
        since = reader.mark()
        session.start_program()
        access = session.find_window(ACCESS_TITLE)
        session.focus(access)
        reader.wait_heard(lambda heard: ACCESS_TITLE in heard, since,
                          "Orca to speak the access window's title once it has the focus")
        at_start = reader.utterances()[since:]
        if any(heard.startswith("notification") for heard in at_start):
            raise Failure(f"Orca announced a line that nothing changed at start: {at_start}")

        refuse(session, reader, access, WRONG[0], "2")
        # The same status again: heard again, as the user made a new entry.
        refuse(session, reader, access, WRONG[1], "1")

        clear_and_type(session, reader, access, PASSWORD)
        since = reader.mark()
        session.click(access, ACCESS_OK, "OK of the access window")
        reader.wait_heard(said("Override Access"), since,
                          "Orca to speak \"Override Access\" after the accepted entry")
        info = session.find_window(INFO_TITLE)
        session.focus(info)
        reader.wait_heard(lambda heard: INFO_TITLE in heard, since,
                          "Orca to speak the information window's title")
        session.click(info, INFO_CLOSE, "Close of the information window")
        session.wait_unmapped(info, "Close to hide the information window")

        leaks = typed_spoken(reader.utterances(), (PASSWORD, *WRONG))
        if leaks:
            raise Failure(f"Orca spoke what was typed into the password box: {leaks}")


def main():
    args = dbus_session.parse_arguments(argparse.ArgumentParser())
    return dbus_session.run_test(__file__, "screen_reader", SESSION_TIMEOUT, run_inside, args,
                                 f"logs in {args.output}")


if __name__ == "__main__":
    sys.exit(main())
