# SPDX-License-Identifier: MIT
"""An input method for a Session's X server: ibus-daemon with its settings in memory, no panel,
and the engine of one keyboard layout, which the X server is given too, as a desktop's ibus
panel does when it switches engines. The Compose key is right Alt, so that xdotool finds
Multi_key on the keyboard. The daemon has a home and configuration folder of its own, below the
session's folder, and tells its address through a file there, which programs are given in
IBUS_ADDRESS_FILE. It runs inside the test's D-Bus session (dbus_session.py). Every wait is bounded and says what it waited for; close() ends the daemon
and the engines it started.
"""

import os
import subprocess

from xsession import (COMMAND_TIMEOUT, Failure, Started, end_group, require_running, require_tools,
                      start_daemon, wait_until)

MEMORY_SETTINGS = "/usr/libexec/ibus-memconf"
START_TIMEOUT = 30.0


class InputMethod(Started):
    """session: a started xsession.Session; layout: an X keyboard layout, such as "de";
    output_dir: where the daemon's log goes."""

    def __init__(self, session, layout, output_dir):
        self.session = session
        self.layout = layout
        self.output_dir = os.path.abspath(output_dir)
        self.root = os.path.join(session.root, "ibus")
        self.home = os.path.join(self.root, "home")
        self.address_file = os.path.join(self.root, "address")
        self.daemon = None
        self.engine = None

    def start(self):
        require_tools("ibus-daemon", "ibus", "setxkbmap")
        # Without one, ibus and its tool would have dbus-launch start a bus that outlives
        # the test.
        if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
            raise Failure("ibus needs the test's own D-Bus session")
        if not os.access(MEMORY_SETTINGS, os.X_OK):
            raise Failure(f"ibus has no settings kept in memory ({MEMORY_SETTINGS})")
        os.makedirs(self.home)
        os.makedirs(self.output_dir, exist_ok=True)
        self.session.run(["setxkbmap", "-layout", self.layout, "-option", "compose:ralt"],
                         f"the keyboard layout {self.layout}")
        self._start_daemon()
        self._choose_engine()

    def env(self):
        return dict(self.session.env(), HOME=self.home,
                    DBUS_SESSION_BUS_ADDRESS=os.environ["DBUS_SESSION_BUS_ADDRESS"],
                    XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                    XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                    IBUS_ADDRESS_FILE=self.address_file, GSETTINGS_BACKEND="memory")

    def program_env(self):
        """What a program's environment needs to type through this input method."""
        return {"QT_IM_MODULE": "ibus", "IBUS_ADDRESS_FILE": self.address_file}

    def _start_daemon(self):
        self.daemon, self.log = start_daemon(
            ["ibus-daemon", "--panel=disable", "--emoji-extension=disable",
             "--config=" + MEMORY_SETTINGS, "--cache=none", "--verbose"],
            os.path.join(self.output_dir, "ibus-daemon.log"), self.env(), self.root)

        def listening():
            require_running(self.daemon, "ibus-daemon", self.log, "at start")
            return os.path.exists(self.address_file)
        wait_until(listening, "ibus-daemon to write its address", START_TIMEOUT)

    def _ibus(self, *argv):
        try:
            return subprocess.run(["ibus", *argv], env=self.env(), capture_output=True,
                                  text=True, timeout=COMMAND_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure(f"ibus {' '.join(argv)} did not answer within "
                          f"{COMMAND_TIMEOUT:.0f} s") from None

    def _choose_engine(self):
        # The engine of a layout is named by the layout and its language, in the ISO 639 code
        # of the ibus release: xkb:de::deu here, xkb:de::ger in others.
        def listed():
            done = self._ibus("list-engine", "--name-only")
            return done.stdout.split() if done.returncode == 0 else None
        names = wait_until(listed, "ibus to list its engines", START_TIMEOUT)
        candidates = [name for name in names if name.startswith(f"xkb:{self.layout}::")]
        if not candidates:
            raise Failure(f"ibus has no engine for the keyboard layout {self.layout}")
        self.engine = candidates[0]

        def chosen():
            return self._ibus("engine", self.engine).returncode == 0 and \
                self._ibus("engine").stdout.strip() == self.engine
        wait_until(chosen, f"ibus to take the engine {self.engine}", START_TIMEOUT)

    def close(self):
        if self.daemon is not None:
            end_group(self.daemon)
        if hasattr(self, "log"):
            self.log.close()
