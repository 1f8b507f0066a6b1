#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The real program in its own X server with a notes file of the largest length it reads,
2 GiB - 1 (a sparse file), and less memory left than reading it and showing it take: once the
access window is up, its address space is held to its size then and a margin more (prlimit
--pid, as test_memory_limit.py does), which holds Argon2id's 256 MiB. The right password then
brings the error report, which must say that the notes file does not fit in memory, with its
name, its path and its size, read from the report over AT-SPI as a screen reader reads it; the
program ends with status 1.

usage: test_notes_too_large.py CASE --program KEYWARDEN --passwd KEYWARDEN_PASSWD --output DIR

The script runs itself again inside a D-Bus session of its own (tests/support/dbus_session.py).
Not for the sanitizer build, where a limit on the address space means nothing.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from atspibus import ReadSession, application, load_pyatspi  # noqa: E402
import dbus_session  # noqa: E402
from places import INFO_TITLE as INFO, REPORT_TITLE as REPORT  # noqa: E402
from program_steps import PASSWORD, enter, start  # noqa: E402
from test_memory_limit import hold_address_space  # noqa: E402
from xsession import Failure, require_tools, wait_until, WINDOW_TIMEOUT  # noqa: E402

SESSION_TIMEOUT = 160
SIZE = 2**31 - 1
MIB = 2**20
# The memory left beside the program's own: too little for the file's bytes, or enough for
# them but not for the notes box's copy of the text as well.
MARGINS = {"read": 512 * MIB, "notes_box": 2560 * MIB}


def labels(node):
    """The names of every label in the tree below node."""
    found = [node.name] if node.getRoleName() == "label" else []
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            found += labels(child)
    return found


def report_message(pyatspi, glib):
    """The labels of the error report, once a reader finds it."""
    context = glib.MainContext.default()

    def found():
        while context.iteration(False):
            pass
        app = application(pyatspi)
        for i in range(app.childCount if app is not None else 0):
            window = app.getChildAtIndex(i)
            if window is not None and window.name == REPORT:
                return labels(window) or None
        return None
    return wait_until(found, "the error report in the AT-SPI tree", WINDOW_TIMEOUT)


def run_inside(args):
    pyatspi, glib = load_pyatspi()
    require_tools("prlimit")
    with ReadSession(args.program, args.passwd, args.output) as session:
        access = start(session, b"")
        notes = os.path.join(session.workdir, "loading.dlc")
        os.truncate(notes, SIZE)
        size = hold_address_space(session, MARGINS[args.case])
        print(f"address space held to {size // 1024} KiB and {MARGINS[args.case] // MIB} MiB "
              f"more")
        enter(session, access, PASSWORD)
        report = session.find_window(REPORT)
        session.screenshot("report.png")
        want = (f'The notes file "loading.dlc" ({os.path.realpath(notes)}) does not fit in '
                f"memory: it is {SIZE} bytes long (2.00 GiB), more than the program could get "
                f"the memory for to read it and show it")
        heard = report_message(pyatspi, glib)
        if want not in heard:
            raise Failure(f"the error report reads {heard}, want {want!r}")
        if session.visible_windows(INFO):
            raise Failure("the information window is shown beside the error report")
        session.key(report, "Return")
        session.expect_exit(1, "after the error report was dismissed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(MARGINS))
    args = dbus_session.parse_arguments(parser)
    return dbus_session.run_test(__file__, f"notes_too_large_{args.case}", SESSION_TIMEOUT,
                                 run_inside, args, f"logs in {args.output}")


if __name__ == "__main__":
    sys.exit(main())
