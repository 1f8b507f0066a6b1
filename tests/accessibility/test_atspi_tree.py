# SPDX-License-Identifier: MIT
"""The real program read the way a screen reader reads it: over AT-SPI, in a D-Bus session of
the test's own, with the program in a private X server (tests/support/xsession.py).

Run: test_atspi_tree.py --program keywarden --passwd keywarden-passwd --output DIR. The script
runs itself again inside a D-Bus session of its own (tests/support/dbus_session.py), so that the
session bus, the accessibility bus and the registry that the bus starts on demand come up and go
down with the test.

Inside, it checks the tree of both windows (roles, names, states, descriptions), that the focus
events follow Tab and Shift+Tab, the check box's state, that the password box gives a reader no
character of what was typed, and the notes text through the text interface. The trees as read
go to DIR/tree.txt.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from places import (ACCESS_OK, ACCESS_PASSWORD_BOX, ACCESS_TITLE as ACCESS,  # noqa: E402
                    INFO_CLOSE, INFO_TITLE as INFO)
from atspibus import ReadSession, application, find, load_pyatspi  # noqa: E402
import dbus_session  # noqa: E402
from xsession import Failure, wait_until, WINDOW_TIMEOUT  # noqa: E402

PASSWORD = "Lantern8Saga"
NOTES = (b"Zephon's notes, first line\r\n"
         b"  the second line starts with two blanks\r\n"
         b"third line, and a final CR LF\r\n")
# The whole test inside its D-Bus session; CTest's own timeout lies above it.
SESSION_TIMEOUT = 160

# What a reader finds in each window: (role, name, states it must have, states it must not
# have, children), in the order of the toolkit's tree; children None are not read. "described"
# marks a node whose description must say more than its name.
LABEL = ("read only",)
ACCESS_TREE = (
    "frame", ACCESS, ("enabled", "resizable", "showing", "active"), (), [
        ("panel", "", (), ("focusable",), [
            ("image", "Profile picture", (), ("focusable",), []),
            ("label", "Name: Zephon_Rake", LABEL, ("focusable",), []),
            ("label", "Gender: Male", LABEL, ("focusable",), []),
            ("label", "Signature: Iron Lantern Saga: 8/5", LABEL, ("focusable",), []),
            ("label", "Date of Database update:  21.08.11", LABEL, ("focusable",), []),
            ("label", "Number of Passwords: 3", LABEL, ("focusable",), []),
        ]),
        ("label", "Input Password to access of user data:", LABEL, ("focusable",), []),
        ("panel", "Control Password:", (), ("focusable",), [
            ("password text", "Password", ("focusable", "focused", "editable", "described"),
             ("read only",), []),
            ("label", "Password:", LABEL, ("focusable",), []),
            ("label", "Other Nick:", LABEL, ("focusable",), []),
            ("text", "Other Nick", ("focusable", "read only", "described"),
             ("focused", "editable"), []),
            ("check box", "Send Me E-Mail", ("focusable", "described"), ("checked",), []),
        ]),
        ("push button", "OK", ("focusable", "enabled", "described"), (), []),
        ("push button", "Exit", ("focusable", "enabled", "described"), (), []),
        ("push button", "Help", ("focusable", "enabled", "described"), (), []),
        ("label", "Status:", LABEL, ("focusable",), []),
        ("notification", "???", LABEL, ("focusable",), []),
        ("label", "Tryings left:", LABEL, ("focusable",), []),
        ("label", "3", LABEL, ("focusable",), []),
    ])
INFO_TREE = (
    "frame", INFO, ("enabled", "resizable", "showing", "active"), (), [
        ("label", "Zephon_Rake: Authorized", LABEL, ("focusable",), []),
        # The toolkit's scroll area lies below: its view and the two hidden scroll bars.
        ("text", "Notes", ("focusable", "focused", "editable", "multi line", "described"),
         ("read only",), None),
        ("push button", "Close", ("focusable", "enabled"), (), []),
    ])
# The places of the status line's text and of the number of tries left in the access window.
STATUS_TEXT, TRIES_LEFT = 7, 9
ACCESS_TAB_CHAIN = [("password text", "Password"), ("text", "Other Nick"),
                    ("check box", "Send Me E-Mail"), ("push button", "OK"),
                    ("push button", "Exit"), ("push button", "Help")]
INFO_TAB_CHAIN = [("text", "Notes"), ("push button", "Close")]


class Reader:
    """What a screen reader sees: the registry's tree and its focus events."""

    def __init__(self, pyatspi, glib):
        self.pyatspi = pyatspi
        self.context = glib.MainContext.default()
        self.events = []
        self.notifications = []
        pyatspi.Registry.registerEventListener(self._heard, "object:state-changed:focused",
                                               "object:state-changed:checked",
                                               "object:state-changed:showing")

    def _heard(self, event):
        if not event.detail1:
            return
        try:
            if event.type.startswith("object:state-changed:showing"):
                if event.source.getRoleName() == "notification":
                    self.notifications.append((event.source.name, event.source.description))
                return
            self.events.append((event.type, event.source.getRoleName(), event.source.name))
        except Exception:  # the source may be gone by now
            pass

    def pump(self):
        while self.context.iteration(False):
            pass

    def frame(self, title):
        def found():
            self.pump()
            app = application(self.pyatspi)
            if app is None:
                return None
            for i in range(app.childCount):
                child = app.getChildAtIndex(i)
                if child is not None and child.name == title and \
                        self.has_state(child, "showing"):
                    return child
            return None
        return wait_until(found, f"the window \"{title}\" in the AT-SPI tree", WINDOW_TIMEOUT)

    def states(self, node):
        return {self.pyatspi.stateToString(s) for s in node.getState().getStates()}

    def has_state(self, node, state):
        return state in self.states(node)

    def wait_event(self, kind, role, name, what):
        def heard():
            self.pump()
            return (kind, role, name) in self.events
        wait_until(heard, what, WINDOW_TIMEOUT)

    def describe(self, node, depth=0):
        """The tree as a reader reads it, one node a line."""
        states = ", ".join(sorted(self.states(node)))
        line = f"{'  ' * depth}{node.getRoleName()} \"{node.name}\" [{states}]"
        if node.description:
            line += f" -- {node.description}"
        lines = [line]
        for i in range(node.childCount):
            lines += self.describe(node.getChildAtIndex(i), depth + 1)
        return lines


def check_tree(reader, node, expected, path=""):
    role, name, must, must_not, children = expected
    where = f"{path}/{role} \"{name}\""
    if node.getRoleName() != role or node.name != name:
        raise Failure(f"at {path or 'the top'} a reader finds {node.getRoleName()} "
                      f"\"{node.name}\" where {role} \"{name}\" belongs")
    states = reader.states(node)
    for state in must:
        if state == "described":
            if not node.description or node.description == node.name:
                raise Failure(f"{where} has no description beyond its name "
                              f"(\"{node.description}\")")
        elif state not in states:
            raise Failure(f"{where} lacks the state \"{state}\"; it has {sorted(states)}")
    for state in must_not:
        if state in states:
            raise Failure(f"{where} has the state \"{state}\", which it must not have")
    if children is None:
        return
    if node.childCount != len(children):
        raise Failure(f"{where} has {node.childCount} children for a reader; "
                      f"{len(children)} belong there")
    for i, child in enumerate(children):
        check_tree(reader, node.getChildAtIndex(i), child, where)


def check_tab_chain(reader, session, window, frame, chain, start, keys, what):
    """From chain[start], each key moves the focus to the next control in the chain, as a focus
    event and as the focused state, and no other control of the window keeps the focused
    state. Returns where the focus ends."""
    position = start
    for step, key in enumerate(keys):
        position = (position + (1 if key == "Tab" else -1)) % len(chain)
        role, name = chain[position]
        reader.events.clear()
        session.key(window, key)
        reader.wait_event("object:state-changed:focused", role, name,
                          f"a focus event for {role} \"{name}\" after {what} key {step + 1} "
                          f"({key})")
        control = find(frame, role, name)
        if not reader.has_state(control, "focused"):
            raise Failure(f"{role} \"{name}\" had a focus event but is not focused")
        others = [n for r, n in chain if (r, n) != (role, name)
                  and reader.has_state(find(frame, r, n), "focused")]
        if others:
            raise Failure(f"after {key} to \"{name}\", {others} still report the focus")
    return position


def check_password_box_hides_text(reader, session, access, frame):
    box = find(frame, "password text", "Password")
    session.type_text(access, PASSWORD)
    text = box.queryText()
    wait_until(lambda: text.characterCount == len(PASSWORD),
               "the password box to hold what was typed", WINDOW_TIMEOUT)
    # The toolkit gives a reader nothing of a masked box's text, not even the mask characters.
    read = text.getText(0, -1)
    if any(c in read for c in PASSWORD):
        raise Failure(f"the password box reads as \"{read}\" through the text interface")
    for said in (box.name, box.description):
        if PASSWORD in said:
            raise Failure(f"the password box tells a reader what was typed: \"{said}\"")


def check_read_only_box(reader, session, access, frame):
    """A reader reads the other nickname, finds each character where it is drawn, and sees
    the selection that the user makes; typing changes nothing."""
    box = find(frame, "text", "Other Nick")
    text = box.queryText()
    # Ranges from the start, from within and to the end, as a reader asks for a word or a line.
    for (start, end), part in (((0, -1), "Brindle"), ((0, 3), "Bri"), ((2, 4), "in"),
                               ((4, 7), "dle"), ((5, -1), "le"), ((3, 3), "")):
        if text.getText(start, end) != part:
            raise Failure(f"characters {start} to {end} of the other-nickname box read as "
                          f"\"{text.getText(start, end)}\", not \"{part}\"")
    bx, by, bw, bh = box.queryComponent().getExtents(pyatspi_desktop_coords())
    for offset in range(text.characterCount):
        cx, cy, cw, ch = text.getCharacterExtents(offset, pyatspi_desktop_coords())
        if not (bx <= cx and cx + cw <= bx + bw and by <= cy and cy + ch <= by + bh and cw > 0):
            raise Failure(f"character {offset} of the other-nickname box lies at "
                          f"{(cx, cy, cw, ch)}, outside the box at {(bx, by, bw, bh)}")
        if text.getOffsetAtPoint(cx + cw // 2, cy + ch // 2, pyatspi_desktop_coords()) != offset:
            raise Failure(f"the middle of character {offset} of the other-nickname box gives "
                          f"another offset")
    session.key(access, "ctrl+a", "x", "BackSpace")
    wait_until(lambda: text.getNSelections() == 1,
               "the selection in the other-nickname box to show through its text interface",
               WINDOW_TIMEOUT)
    if tuple(text.getSelection(0)) != (0, len("Brindle")) or text.getText(0, -1) != "Brindle":
        raise Failure(f"after select-all and typing, the other-nickname box reads "
                      f"\"{text.getText(0, -1)}\" with selection {tuple(text.getSelection(0))}")


def pyatspi_desktop_coords():
    import pyatspi
    return pyatspi.DESKTOP_COORDS


def wait_lines(reader, frame, status, tries, after):
    """The status line's text and the number of tries left, as a reader reads them."""
    def read():
        reader.pump()
        return frame.getChildAtIndex(STATUS_TEXT).name, frame.getChildAtIndex(TRIES_LEFT).name
    try:
        wait_until(lambda: read() == (status, tries),
                   f"the status line to read \"{status}\" and the tries line {tries} after "
                   f"{after}", WINDOW_TIMEOUT)
    except Failure as failure:
        raise Failure(f"{failure}; a reader reads {read()}") from None


def check_tries_caption(frame):
    """The tries line is labelled by its caption, and the caption labels it, as a reader finds
    them through their relations."""
    import pyatspi
    tries, caption = frame.getChildAtIndex(TRIES_LEFT), frame.getChildAtIndex(TRIES_LEFT - 1)

    def related(node, kind):
        return [relation.getTarget(i).name for relation in node.getRelationSet()
                if relation.getRelationType() == kind for i in range(relation.getNTargets())]
    labels = related(tries, pyatspi.RELATION_LABELLED_BY)
    if labels != [caption.name]:
        raise Failure(f"the tries line is labelled by {labels}; its caption \"{caption.name}\" "
                      "belongs there")
    labelled = related(caption, pyatspi.RELATION_LABEL_FOR)
    if labelled != [tries.name]:
        raise Failure(f"the tries line's caption labels {labelled}; the tries line "
                      f"\"{tries.name}\" belongs there")


def check_box_state(reader, session, access, frame):
    box = find(frame, "check box", "Send Me E-Mail")
    reader.events.clear()
    session.key(access, "space")
    reader.wait_event("object:state-changed:checked", "check box", "Send Me E-Mail",
                      "a checked event for the check box after the space bar")
    if not reader.has_state(box, "checked"):
        raise Failure("the check box had a checked event but does not report checked")
    session.key(access, "space")
    wait_until(lambda: (reader.pump() or not reader.has_state(box, "checked")),
               "the check box to report unchecked after the second space bar", WINDOW_TIMEOUT)


def run_inside(args):
    pyatspi, GLib = load_pyatspi()
    # The registry and the accessibility bus start on demand: ask for them before the program
    # starts, so that the program's bridge finds the bus at once.
    reader = Reader(pyatspi, GLib)
    lines = []
    try:
        read_windows(reader, args, lines)
    finally:
        with open(os.path.join(args.output, "tree.txt"), "w") as tree:
            tree.write("\n".join(lines) + "\n")


def read_windows(reader, args, lines):
    with ReadSession(args.program, args.passwd, args.output) as session:
        session.set_access_password(PASSWORD)
        session.write_notes(NOTES)
        session.start_program()
        access = session.find_window(ACCESS)
        session.focus(access)
        frame = reader.frame(ACCESS)
        wait_until(lambda: reader.has_state(find(frame, "password text", "Password"),
                                            "focused"),
                   "the password box to report the focus", WINDOW_TIMEOUT)
        lines += ["The access window:"] + reader.describe(frame)
        check_tree(reader, frame, ACCESS_TREE)

        at = check_tab_chain(reader, session, access, frame, ACCESS_TAB_CHAIN, 0, ["Tab"] * 6,
                             "the access window's Tab")
        at = check_tab_chain(reader, session, access, frame, ACCESS_TAB_CHAIN, at,
                             ["shift+Tab"] * 4, "the access window's Shift+Tab")
        check_box_state(reader, session, access, frame)  # the focus is on the check box
        at = check_tab_chain(reader, session, access, frame, ACCESS_TAB_CHAIN, at,
                             ["shift+Tab"], "the access window's Shift+Tab")
        check_read_only_box(reader, session, access, frame)  # the focus is on it
        check_tab_chain(reader, session, access, frame, ACCESS_TAB_CHAIN, at, ["shift+Tab"],
                        "the access window's Shift+Tab")

        check_tries_caption(frame)
        # A refused entry: a reader finds the new status and tries lines, and is told of it
        # once, by the status line, which carries the tries line with its caption.
        reader.notifications.clear()
        session.click(access, ACCESS_OK, "OK of the access window")
        wait_lines(reader, frame, "Access Denied.", "2", "an empty entry")
        wait_until(lambda: reader.pump() or reader.notifications,
                   "a notification of the refused entry", WINDOW_TIMEOUT)
        session.click(access, ACCESS_PASSWORD_BOX, "the password box")
        check_password_box_hides_text(reader, session, access, frame)
        # Events come in order: those of the typing above came after any second notification.
        reader.pump()
        if reader.notifications != [("Access Denied.", "Tryings left: 2")]:
            raise Failure(f"for one refused entry a reader was told of {reader.notifications}; "
                          "once, the status line with the tries line, belongs there")

        session.click(access, ACCESS_OK, "OK of the access window")
        info = session.find_window(INFO)
        session.focus(info)
        info_frame = reader.frame(INFO)
        wait_until(lambda: reader.has_state(find(info_frame, "text", "Notes"),
                                            "focused"),
                   "the notes box to report the focus", WINDOW_TIMEOUT)
        lines += ["", "The information window:"] + reader.describe(info_frame)
        check_tree(reader, info_frame, INFO_TREE)
        notes = find(info_frame, "text", "Notes").queryText()
        read = notes.getText(0, -1)
        expected = NOTES.decode("latin-1").replace("\r\n", "\n")
        if read.replace("\r\n", "\n") != expected:
            raise Failure(f"the notes box reads as {read!r} through the text interface; "
                          f"the file holds {expected!r}")
        check_tab_chain(reader, session, info, info_frame, INFO_TAB_CHAIN, 0, ["Tab"] * 3,
                        "the information window's Tab")

        reader.events.clear()
        session.click(info, INFO_CLOSE, "Close of the information window")
        session.wait_unmapped(info, "Close to hide the information window")
        wait_until(lambda: (reader.pump() or not reader.has_state(info_frame, "showing")),
                   "the hidden information window to stop reporting itself as showing",
                   WINDOW_TIMEOUT)
        wait_lines(reader, frame, "Override Access", "2", "the accepted password")
        # OK took the focus with the click; a reader is told that it has it again once the
        # window is active (with no window manager, the test makes it so).
        session.focus(access)
        reader.wait_event("object:state-changed:focused", "push button", "OK",
                          "the focus to come back to OK once the information window is hidden")
        check_tab_chain(reader, session, access, frame, ACCESS_TAB_CHAIN, 3, ["Tab"],
                        "the access window's Tab")
        session.key(access, "space")
        session.expect_exit(0, "after Exit was pressed with the space bar")


def main():
    args = dbus_session.parse_arguments(argparse.ArgumentParser())
    return dbus_session.run_test(__file__, "atspi_tree", SESSION_TIMEOUT, run_inside, args,
                                 f"logs in {args.output}")


if __name__ == "__main__":
    sys.exit(main())
