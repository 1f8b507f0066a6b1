# SPDX-License-Identifier: MIT
"""A test driver run again inside a D-Bus session of its own (dbus-run-session), so that the
session bus, and the accessibility bus and registry that it starts on demand, come up and go
down with the test. The outer driver is the subreaper of everything below it, and ends whatever
the session leaves running, also when the test inside fails or hangs.
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

from subreaper import become_subreaper, children
from xsession import Failure, Session, end_group, require_tools

INSIDE_FLAG = "--inside-dbus-session"


def inside():
    """Whether this process is the driver run again inside its D-Bus session."""
    return INSIDE_FLAG in sys.argv


def arguments():
    """The command line given to the driver, without the flag of the run inside."""
    return [arg for arg in sys.argv[1:] if arg != INSIDE_FLAG]


def _end_leftovers():
    for pid, name in children(zombies=False).items():
        try:
            os.kill(pid, signal.SIGKILL)
            print(f"ended a process left over by the D-Bus session: {pid} {name}")
        except (OSError, ProcessLookupError):
            pass
    while True:
        try:
            os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            break
        if not children(zombies=False):
            break
        time.sleep(0.05)


def run_inside(script, timeout, what):
    """Runs `script` with this driver's arguments inside a D-Bus session of its own, with a home
    and runtime folder of the test's own, and returns its status; `what` names the test when
    the time runs out."""
    require_tools("dbus-run-session", "dbus-daemon")
    become_subreaper()
    root = tempfile.mkdtemp(prefix="keywarden-bus-")
    home = os.path.join(root, "home")
    runtime = os.path.join(root, "runtime")
    os.mkdir(home)
    os.mkdir(runtime, 0o700)
    # Services that the bus starts (the accessibility bus, a settings store) take this
    # environment: nothing of theirs lands in the user's home, and no settings are written.
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
           "XDG_RUNTIME_DIR": runtime, "LANG": "C.UTF-8", "GSETTINGS_BACKEND": "memory"}
    command = ["dbus-run-session", "--", sys.executable, os.path.abspath(script), INSIDE_FLAG,
               *arguments()]
    session = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, process_group=0)
    try:
        status = session.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        print(f"FAIL {what}: the test in its D-Bus session did not end within {timeout} s")
        status = 1
    finally:
        end_group(session)
        _end_leftovers()
        subprocess.run(["rm", "-rf", root], check=False)
    return status


def parse_arguments(parser):
    """The driver's command line, without the flag of the run inside: what `parser` takes and
    --program, --passwd and --output, whose folder is made."""
    parser.add_argument("--program", required=True)
    parser.add_argument("--passwd", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args(arguments())
    os.makedirs(args.output, exist_ok=True)
    return args


def run_test(script, name, timeout, test, args, logs):
    """Outside, runs `script` again inside a D-Bus session of its own; inside, runs test(args)
    and prints PASS or FAIL with `name`, a failure with where `logs` are. The exit status."""
    if not inside():
        return run_inside(script, timeout, name)
    try:
        test(args)
    except Failure as failure:
        print(f"FAIL {name}: {failure} ({logs})")
        return 1
    print(f"PASS {name}")
    return 0


class BusSession(Session):
    """A Session whose program is on the test's own session bus."""

    def env(self):
        env = super().env()
        env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        return env
