# SPDX-License-Identifier: MIT
"""A test driver of the real program read over AT-SPI, run again inside a D-Bus session of its
own (dbus-run-session), so that the session bus, the accessibility bus and the registry that the
bus starts on demand come up and go down with the test; the driver is the subreaper of whatever
of them outlives the session, and ends it. Its buses' folders lie in a temporary folder of the
test's own, not in the user's home."""

import os
import signal
import subprocess
import sys
import tempfile
import time

from subreaper import become_subreaper, children
from xsession import Session, require_tools


def end_leftovers():
    """Ends whatever the session left running below this process; says what it was."""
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


def run_in_own_bus(script, arguments, timeout):
    """Runs `script --inside arguments...` with this Python inside its own D-Bus session, within
    `timeout` seconds; its exit status."""
    require_tools("dbus-run-session", "dbus-daemon")
    become_subreaper()
    root = tempfile.mkdtemp(prefix="keywarden-atspi-")
    home = os.path.join(root, "home")
    runtime = os.path.join(root, "runtime")
    os.mkdir(home)
    os.mkdir(runtime, 0o700)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
           "XDG_RUNTIME_DIR": runtime, "LANG": "C.UTF-8"}
    command = ["dbus-run-session", "--", sys.executable, os.path.abspath(script), "--inside",
               *arguments]
    session = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, process_group=0)
    try:
        status = session.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        print(f"FAIL: the test in its D-Bus session did not end within {timeout} s")
        status = 1
    finally:
        try:
            os.killpg(session.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        session.wait()
        end_leftovers()
        subprocess.run(["rm", "-rf", root], check=False)
    return status


class ReadSession(Session):
    """The program with its accessibility bridge always on, on the test's session bus."""

    def env(self):
        env = super().env()
        env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        return env
