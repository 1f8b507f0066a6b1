# SPDX-License-Identifier: MIT
"""What a client of the accessibility bus hears from the password box while the user types,
deletes, selects all and types over it, and pastes: every event of the box (any object event,
text-changed, text-caret-moved, property-change, state-changed... and window and focus events)
is heard, and none may hold a typed character. An inserted or deleted text is one mask character
for each character, at the place of the change.

Run: test_atspi_password_events.py --program keywarden --passwd keywarden-passwd --output DIR.
It runs itself again inside a D-Bus session of its own (tests/support/dbus_session.py), the program
in a private X server (tests/support/xsession.py). The events heard from the box go to
DIR/events.txt.
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from atspibus import ReadSession, application, find, load_pyatspi  # noqa: E402
import dbus_session  # noqa: E402
from places import ACCESS_PASSWORD_BOX, ACCESS_TITLE  # noqa: E402
from xsession import (COMMAND_TIMEOUT, Failure, require_tools, wait_until,  # noqa: E402
                      WINDOW_TIMEOUT)

PASSWORD = "Lantern8Saga"
SESSION_TIMEOUT = 160
FACE = "\U0001F600"  # one character, two UTF-16 units
# (what the user does, the keys or text, the text changes the box must tell of: kind, place,
# number of characters). The box holds "Wrong1", then "Wron", then "Xy", then "XyPa😀ste7", then
# "XyPa😀ste7Mid9" (the middle button pastes X's primary selection where it is pressed: past the
# end of the text).
STEPS = [
    ("types", "Wrong1", [("insert", i, 1) for i in range(6)]),
    ("deletes", ["BackSpace", "BackSpace"], [("delete", 5, 1), ("delete", 4, 1)]),
    ("selects all and types over it", ["ctrl+a", "X", "y"],
     [("delete", 0, 4), ("insert", 0, 1), ("insert", 1, 1)]),
    ("pastes", f"Pa{FACE}ste7", [("insert", 2, 7)]),
    ("pastes with the middle button", "Mid9", [("insert", 10, 4)]),
]
TYPED = set("Wrong1" + "Xy" + f"Pa{FACE}ste7" + "Mid9")


class Listener:
    """Every event a client can ask the bus for, of the password box."""

    def __init__(self, pyatspi, glib):
        self.context = glib.MainContext.default()
        self.box = None
        self.heard = []
        pyatspi.Registry.registerEventListener(self._heard, "object", "window", "focus")

    def _heard(self, event):
        if self.box is None or event.source != self.box:
            return
        data = event.any_data
        if not isinstance(data, (str, int, float, bool, type(None))):
            try:
                data = f"<accessible {data.getRoleName()} {data.name!r}>"
            except Exception:
                data = f"<{type(data).__name__}>"
        self.heard.append((event.type, event.detail1, event.detail2, data))

    def pump(self):
        while self.context.iteration(False):
            pass

    def text_changes(self):
        return [e for e in self.heard if e[0].startswith("object:text-changed:")]


def find_box(pyatspi):
    app = application(pyatspi)
    return find(app, "password text", "Password") if app is not None else None


def own_selection(session, selection, text):
    """An xclip that owns the X selection ("clipboard" or "primary") with `text` until it is
    ended."""
    require_tools("xclip")
    owner = subprocess.Popen(["xclip", "-quiet", "-selection", selection, "-i"],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, env=session.env())
    owner.stdin.write(text.encode())
    owner.stdin.close()

    def served():
        done = subprocess.run(["xclip", "-o", "-selection", selection], capture_output=True,
                              env=session.env(), timeout=COMMAND_TIMEOUT)
        return done.returncode == 0 and done.stdout.decode(errors="replace") == text
    wait_until(served, f"xclip to own the {selection} selection", WINDOW_TIMEOUT)
    return owner


def check_events(listener, mask):
    """No event of the box holds a typed character; each text change is masks only."""
    for kind, detail1, detail2, data in listener.heard:
        if isinstance(data, str) and TYPED & set(data):
            raise Failure(f"the password box sent {kind} ({detail1}, {detail2}) holding typed "
                          f"characters: {data!r}")
    for kind, place, count, data in listener.text_changes():
        if data != mask * count:
            raise Failure(f"the password box sent {kind} at {place} with {data!r} for {count} "
                          f"characters, where {count} mask characters belong")


def run_inside(args):
    pyatspi, GLib = load_pyatspi()
    listener = Listener(pyatspi, GLib)
    owners = []
    try:
        with ReadSession(args.program, args.passwd, args.output) as session:
            session.set_access_password(PASSWORD)
            session.start_program()
            access = session.find_window(ACCESS_TITLE)
            session.focus(access)

            def found():
                listener.pump()
                listener.box = find_box(pyatspi)
                return listener.box
            wait_until(found, "the password box in the AT-SPI tree", WINDOW_TIMEOUT)
            described = (listener.box.name, listener.box.description)
            session.click(access, ACCESS_PASSWORD_BOX, "the password box")
            mask = None
            expected = []
            for what, keys, changes in STEPS:
                if what == "pastes":
                    owners.append(own_selection(session, "clipboard", keys))
                    session.key(access, "ctrl+v")
                elif what == "pastes with the middle button":
                    owners.append(own_selection(session, "primary", keys))
                    x, y, width, height = session.control_box(access, ACCESS_PASSWORD_BOX)
                    session.run(["xdotool", "mousemove", str(x + width - 6),
                                 str(y + height // 2), "click", "2"], "a middle click on the box")
                elif isinstance(keys, str):
                    session.type_text(access, keys)
                else:
                    session.key(access, *keys)
                expected += changes
                wait_until(lambda: listener.pump() or
                           len(listener.text_changes()) >= len(expected),
                           f"the text changes of the password box after the user {what}",
                           WINDOW_TIMEOUT)
                if mask is None:
                    first = listener.text_changes()[0][3]
                    mask = first[:1] if isinstance(first, str) else "?"
                check_events(listener, mask)
                heard = [(k.rsplit(":", 1)[1], p, n) for k, p, n, _ in listener.text_changes()]
                if heard != expected:
                    raise Failure(f"after the user {what}, the password box told of the text "
                                  f"changes {heard}; {expected} belong")
            if mask in TYPED or mask.isalnum():
                raise Failure(f"the password box masks with {mask!r}")
            # What a reader reads of the box: no text, and its own name and description.
            box = listener.box
            if box.queryText().getText(0, -1) or (box.name, box.description) != described:
                raise Failure(f"the password box reads as {box.queryText().getText(0, -1)!r}, "
                              f"named {box.name!r}: {box.description!r}")
            text = box.queryText()
            for offset in range(text.characterCount):
                read = [chr(text.getCharacterAtOffset(offset) or 0x20)]
                for boundary in (pyatspi.TEXT_BOUNDARY_CHAR, pyatspi.TEXT_BOUNDARY_WORD_START,
                                 pyatspi.TEXT_BOUNDARY_LINE_START):
                    read.append(text.getTextAtOffset(offset, boundary)[0])
                if TYPED & set("".join(read)):
                    raise Failure(f"the password box gives {read!r} at offset {offset}")
            listener.pump()
            check_events(listener, mask)
    finally:
        for owner in owners:
            owner.kill()
            owner.wait()
        with open(os.path.join(args.output, "events.txt"), "w") as out:
            out.write("\n".join(repr(e) for e in listener.heard) + "\n")


def main():
    args = dbus_session.parse_arguments(argparse.ArgumentParser())
    return dbus_session.run_test(__file__, "atspi_password_events", SESSION_TIMEOUT, run_inside,
                                 args, f"events in {args.output}/events.txt")


if __name__ == "__main__":
    sys.exit(main())
