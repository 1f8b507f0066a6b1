#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The real program and the D-Bus session bus, in its own X server (tests/support/xsession.py).

Where the session gives no bus (DBUS_SESSION_BUS_ADDRESS unset, or set to nothing), the
program must start none: with dbus-x11 installed, libdbus
would autolaunch one through dbus-launch, which writes ~/.dbus/session-bus/ and leaves a
dbus-daemon running. Where the session gives one, in DBUS_SESSION_BUS_ADDRESS or at
$XDG_RUNTIME_DIR/bus, the program's accessibility bridge connects to it.

The driver makes itself a child subreaper, so that whatever the program starts and leaves
behind, however it detaches, becomes the driver's child: it is found, reported and ended.

Run one case: test_session_bus.py CASE --program keywarden --passwd keywarden-passwd
--output DIR.
"""

import os
import re
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from places import ACCESS_TITLE  # noqa: E402
from program_steps import (PASSWORD, case_arguments, close_information_window,  # noqa: E402
                           exit_program, open_information_window, run_case)
from subreaper import become_subreaper, children  # noqa: E402
from xsession import (COMMAND_TIMEOUT, Failure, Session, require_tools,  # noqa: E402
                      wait_until, WINDOW_TIMEOUT)

def end_leftovers(leftovers):
    for pid in leftovers:
        try:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass


def bus_call(session, method, *args):
    """Calls a method of the bus itself and returns dbus-send's printed reply."""
    env = dict(session.env(), DBUS_SESSION_BUS_ADDRESS=session.bus_address)
    try:
        done = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", f"org.freedesktop.DBus.{method}", *args],
            capture_output=True, text=True, env=env, timeout=COMMAND_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure(f"the bus did not answer {method}") from None
    return done.stdout if done.returncode == 0 else None


def bus_connections_of(session, pid):
    """The unique names on the session's bus whose peer is the process pid."""
    listed = bus_call(session, "ListNames") or ""
    names = []
    for name in re.findall(r'string "(:[^"]+)"', listed):
        reply = bus_call(session, "GetConnectionUnixProcessID", f"string:{name}")
        match = re.search(r"uint32 (\d+)", reply or "")
        if match and int(match.group(1)) == pid:
            names.append(name)
    return names


def prepare(session):
    session.set_access_password(PASSWORD)
    session.write_notes(b"The notes.\r\n")


def run_session(session):
    """Start-up, an accepted entry, Close and Exit: the bus, if any, is in use throughout."""
    session.start_program()
    access = session.find_window(ACCESS_TITLE)
    info = open_information_window(session, access)
    if session.bus:
        names = wait_until(lambda: bus_connections_of(session, session.process.pid),
                           "the program's connection on the session bus it was given",
                           WINDOW_TIMEOUT)
        print(f"the program's connection on the given bus: {', '.join(names)}")
    close_information_window(session, info)
    exit_program(session, access)


def home_entries(home):
    return {os.path.relpath(os.path.join(root, name), home)
            for root, dirs, files in os.walk(home) for name in dirs + files}


def check_left_nothing(session, home_before):
    ours = {session.xvfb.pid} | ({session.bus.pid} if session.bus else set())
    leftovers = {pid: cmd for pid, cmd in children().items() if pid not in ours}
    end_leftovers(leftovers)
    if leftovers:
        raise Failure("the program left processes behind: "
                      + "; ".join(f"{pid} {cmd}" for pid, cmd in sorted(leftovers.items())))
    # The toolkit keeps its cache in ~/.cache; anything else new in the home is a fault.
    new = sorted(path for path in home_entries(session.home) - home_before
                 if path != ".cache" and not path.startswith(".cache" + os.sep))
    if new:
        raise Failure("the program wrote into its home: " + ", ".join(new))


def check_session(session):
    prepare(session)
    home_before = home_entries(session.home)
    try:
        run_session(session)
    finally:
        session.show_program_output()
    check_left_nothing(session, home_before)


def prepare_driver():
    # The test is about what happens where dbus-x11 is installed.
    require_tools("dbus-launch", "dbus-daemon", "dbus-send")
    try:
        become_subreaper()
    except OSError as error:
        raise Failure(error.strerror) from error


class EmptyBusAddress(Session):
    """A session that gives no bus but sets DBUS_SESSION_BUS_ADDRESS to nothing, which libdbus
    takes as unset."""

    def program_env(self):
        return dict(super().program_env(), DBUS_SESSION_BUS_ADDRESS="")


# Each case: the session bus that the session gives, as Session's session_bus, and the session.
CASES = {
    "no_bus_given": (False, Session),
    "empty_bus_address": (False, EmptyBusAddress),
    "bus_given": (True, Session),
    "bus_in_runtime_dir": ("runtime_dir", Session),
}


def main():
    args = case_arguments(CASES).parse_args()
    session_bus, session_type = CASES[args.case]
    status = run_case(args, check_session, session_type=session_type, before=prepare_driver,
                      session_bus=session_bus)
    if status != 0:
        end_leftovers(children())
    return status


if __name__ == "__main__":
    sys.exit(main())
