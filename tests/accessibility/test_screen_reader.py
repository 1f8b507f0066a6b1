# SPDX-License-Identifier: MIT
"""The real program heard through a real screen reader: Orca 43 and speech-dispatcher
(tests/support/screenreader.py), in a D-Bus session of the test's own, with the program in a
private X server under openbox (tests/support/xsession.py).

Run: test_screen_reader.py --program keywarden --passwd keywarden-passwd --output DIR.

Each entry is heard as one notification, its verdict first and then the tries line with its
caption: "Access Denied." and "Tryings left: 2", a second refusal in a row too, though the status
line reads as before, whether OK is clicked or pressed with the space bar; an accepted one as
"Override Access" and the tries left. Nothing else is announced, and no notification comes twice.
When the information window opens, the first line of the notes, where the caret stands, is
heard after the notes box. No character typed into the password box is ever spoken. What Orca
spoke goes to DIR/orca-debug.txt.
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
from xsession import Failure, WINDOW_TIMEOUT, wait_until  # noqa: E402

# Entries whose characters, alone or in runs, nothing else that Orca says holds: no digit that
# the tries line shows, no word of the windows.
PASSWORD = "Qx7vJz9K"
WRONG = ("Wm4Yq8", "Zk9Pq4")
NOTES_FIRST_LINE = "Zephon's notes"
SESSION_TIMEOUT = 150  # the whole test in its D-Bus session; CTest's limit lies above it
TRIES_CAPTION = "Tryings left:"


def verdict(status, tries):
    """Orca's notification of an entry, as the utterances that follow one another: the role and
    the status line, then the tries line with its caption (Orca ends each with a full stop where
    it pauses, and speaks the second in another voice)."""
    return [f"notification {status.rstrip('.')}.", f"{TRIES_CAPTION} {tries}."]


def notifications(utterances):
    """Each notification that Orca spoke with the utterance that came right after it."""
    return [utterances[i:i + 2] for i, heard in enumerate(utterances)
            if heard.startswith("notification")]


def wait_verdict(reader, since, status, tries, what):
    """Waits for the first notification after the mark, with the utterance that follows it, and
    requires the two to be the whole verdict."""
    expected = verdict(status, tries)

    def first_announced():
        reader.require_running(f"while waiting for the verdict after {what}")
        heard = notifications(reader.utterances()[since:])
        # Complete once the next utterance is there, unless it is wrong already.
        return heard[0] if heard and (len(heard[0]) == 2 or heard[0] != expected[:1]) else None
    try:
        heard = wait_until(first_announced, f"Orca to announce the verdict after {what}",
                           WINDOW_TIMEOUT)
    except Failure as failure:
        raise Failure(f"{failure}; Orca spoke {reader.utterances()[since:]}") from None
    if heard != expected:
        raise Failure(f"after {what} Orca first announced {heard}, not the verdict {expected}; "
                      f"it spoke {reader.utterances()[since:]}")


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


def press_ok(session, reader, access, by_keyboard):
    """Clicks OK, or tabs to it from the password box, waits until Orca has spoken it, and
    presses the space bar, as a screen reader user does. The mark from which the verdict comes."""
    if not by_keyboard:
        since = reader.mark()
        session.click(access, ACCESS_OK, "OK of the access window")
        return since
    since = reader.mark()
    session.key(access, "Tab", "Tab", "Tab")
    reader.wait_heard(lambda heard: heard.startswith("OK push button"), since,
                      "Orca to speak OK once Tab has moved the focus to it")
    since = reader.mark()
    session.key(access, "space")
    return since


def refuse(session, reader, access, entry, tries, by_keyboard=False):
    clear_and_type(session, reader, access, entry)
    since = press_ok(session, reader, access, by_keyboard)
    wait_verdict(reader, since, "Access Denied.", tries,
                 f"the refused entry \"{entry}\" with {tries} tries left")


def run_inside(args):
    # The program's accessibility bridge is left to find the screen reader as it finds one on a
    # desktop.
    with dbus_session.BusSession(args.program, args.passwd, args.output,
                                 window_manager=True) as session, \
            ScreenReader(session, args.output) as reader:
        session.set_access_password(PASSWORD)
        session.write_notes(NOTES_FIRST_LINE.encode() + b"\r\nthe second line\r\n")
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
        refuse(session, reader, access, WRONG[1], "1", by_keyboard=True)

        clear_and_type(session, reader, access, PASSWORD)
        since = press_ok(session, reader, access, by_keyboard=False)
        wait_verdict(reader, since, "Override Access", "1", "the accepted entry")
        info = session.find_window(INFO_TITLE)
        session.focus(info)
        reader.wait_heard(lambda heard: INFO_TITLE in heard, since,
                          "Orca to speak the information window's title")
        # The focus is in the notes box, and the caret on its first line: a reader speaks the box
        # and the line it stands on.
        box = reader.wait_heard(lambda heard: heard.startswith("Notes text"), since,
                                "Orca to speak the notes box once it has the focus")
        after_box = reader.utterances()[since:]
        after_box = after_box[after_box.index(box):]
        reader.wait_heard(lambda heard: heard.rstrip(".") == NOTES_FIRST_LINE,
                          since + len(reader.utterances()[since:]) - len(after_box),
                          "Orca to speak the first line of the notes after the notes box")
        session.click(info, INFO_CLOSE, "Close of the information window")
        session.wait_unmapped(info, "Close to hide the information window")

        expected = [verdict("Access Denied.", "2"), verdict("Access Denied.", "1"),
                    verdict("Override Access", "1")]
        if notifications(reader.utterances()) != expected:
            raise Failure(f"Orca announced {notifications(reader.utterances())}; each entry "
                          f"once, in order, is {expected}")

        leaks = typed_spoken(reader.utterances(), (PASSWORD, *WRONG))
        if leaks:
            raise Failure(f"Orca spoke what was typed into the password box: {leaks}")


def main():
    args = dbus_session.parse_arguments(argparse.ArgumentParser())
    return dbus_session.run_test(__file__, "screen_reader", SESSION_TIMEOUT, run_inside, args,
                                 f"logs in {args.output}")


if __name__ == "__main__":
    sys.exit(main())
