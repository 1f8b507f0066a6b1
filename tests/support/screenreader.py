# SPDX-License-Identifier: MIT
"""A real screen reader for a Session's X server: Orca, speaking through speech-dispatcher's
dummy output module to ALSA's null device, so that nothing is heard while Orca's debug output
says what it spoke. Runs inside the test's D-Bus session (dbus_session.py), where Orca starts
the accessibility bus and its registry.

Orca refuses to start beside another Orca of the same user, which it looks for with pgrep; each
test's Orca has a D-Bus session and an X server of its own, so it is given a pgrep that finds no
Orca, and tests with a screen reader run side by side. Orca writes its debug output to a terminal that this driver holds, which Orca's file then
writes a line at a time; a thread reads it all, so that Orca never waits on the driver. Orca
and speech-dispatcher have a home, settings and runtime folder of their own, below the
session's folder. Every wait is bounded and says what it waited for; close() ends both.
"""

import os
import re
import threading

from xsession import (Failure, Started, WINDOW_TIMEOUT, end_group, require_running, require_tools,
                      start_daemon, wait_until)

ORCA = "/usr/bin/orca"
SPEECH_MODULES = "/usr/lib/speech-dispatcher-modules"
# Orca starts in seconds, more on a loaded machine; still well inside the tests' limits.
START_TIMEOUT = 45.0
SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*?)'\s*(?:[{\[]|$)")

SPEECHD_CONF = """LogLevel 3
LogDir "{log_dir}"
AddModule "dummy" "sd_dummy" ""
DefaultModule dummy
AudioOutputMethod "alsa"
"""
# Orca's one check for another Orca; every other search goes to the real pgrep.
PGREP = """#!/bin/sh
case " $* " in *" -x orca "*) exit 1 ;; esac
exec /usr/bin/pgrep "$@"
"""
# ALSA's null device: whatever the dummy module plays goes nowhere.
ASOUNDRC = "pcm.!default { type null }\nctl.!default { type hw card 0 }\n"


class ScreenReader(Started):
    """session: a started xsession.Session; output_dir: where Orca's debug output and the
    speech server's logs go."""

    def __init__(self, session, output_dir):
        self.session = session
        self.output_dir = os.path.abspath(output_dir)
        self.root = os.path.join(session.root, "screen-reader")
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "runtime")
        self.socket = os.path.join(self.root, "speechd.sock")
        self.speechd = None
        self.orca = None
        self.reader_thread = None
        self.master = self.slave = None
        self._lock = threading.Lock()
        self._text = ""

    def start(self):
        require_tools("speech-dispatcher", "xkbcomp")
        if not os.path.exists(ORCA):
            raise Failure("Orca is not installed (scripts/install-deps.sh installs it)")
        if not os.path.exists(os.path.join(SPEECH_MODULES, "sd_dummy")):
            raise Failure("speech-dispatcher has no dummy output module")
        if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
            raise Failure("the screen reader needs the test's own D-Bus session")
        os.makedirs(self.home)
        os.mkdir(self.runtime, 0o700)
        os.mkdir(os.path.join(self.root, "bin"))
        pgrep = os.path.join(self.root, "bin", "pgrep")
        with open(pgrep, "w") as script:
            script.write(PGREP)
        os.chmod(pgrep, 0o755)
        os.makedirs(self.output_dir, exist_ok=True)
        self._start_speech_server()
        self._start_orca()

    def env(self):
        env = dict(self.session.env(),
                   PATH=os.path.join(self.root, "bin") + os.pathsep + self.session.env()["PATH"],
                   HOME=self.home,
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                   XDG_RUNTIME_DIR=self.runtime,
                   DBUS_SESSION_BUS_ADDRESS=os.environ["DBUS_SESSION_BUS_ADDRESS"],
                   SPEECHD_ADDRESS="unix_socket:" + self.socket,
                   GSETTINGS_BACKEND="memory")
        return env

    def _start_speech_server(self):
        config = os.path.join(self.root, "speech-dispatcher")
        log_dir = os.path.join(self.output_dir, "speech-dispatcher")
        os.makedirs(config)
        os.makedirs(log_dir, exist_ok=True)
        with open(os.path.join(config, "speechd.conf"), "w") as conf:
            conf.write(SPEECHD_CONF.format(log_dir=log_dir))
        with open(os.path.join(self.home, ".asoundrc"), "w") as asoundrc:
            asoundrc.write(ASOUNDRC)
        self.speechd, self.speechd_log = start_daemon(
            ["speech-dispatcher", "--run-single", "--timeout", "0", "--config-dir", config,
             "--module-dir", SPEECH_MODULES, "--communication-method", "unix_socket",
             "--socket-path", self.socket],
            os.path.join(self.output_dir, "speech-dispatcher.log"), self.env(), self.root)

        def listening():
            require_running(self.speechd, "speech-dispatcher", self.speechd_log, "at start")
            return os.path.exists(self.socket)
        wait_until(listening, "speech-dispatcher to listen on its socket", START_TIMEOUT)

    def _start_orca(self):
        self.master, self.slave = os.openpty()
        self.debug_log = open(os.path.join(self.output_dir, "orca-debug.txt"), "w")
        self.reader_thread = threading.Thread(target=self._read_debug_output, daemon=True)
        self.reader_thread.start()
        self.orca, self.orca_log = start_daemon(
            [ORCA, "--debug-file", os.ttyname(self.slave),
             "--user-prefs", os.path.join(self.home, "orca")],
            os.path.join(self.output_dir, "orca.log"), self.env(), self.root)

        def on():
            self.require_running("while starting")
            return "Screen reader on." in self.utterances()
        wait_until(on, "Orca to say that the screen reader is on", START_TIMEOUT)

    def _read_debug_output(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:  # every writer has gone
                return
            if not chunk:
                return
            text = chunk.decode(errors="replace").replace("\r", "")
            with self._lock:
                self._text += text
            self.debug_log.write(text)
            self.debug_log.flush()

    def require_running(self, when):
        if self.orca.poll() is not None:
            self.orca_log.flush()
            with open(self.orca_log.name, errors="replace") as log:
                said = " ".join(log.read().split())
            raise Failure(f"Orca ended with status {self.orca.returncode} {when}: {said}")

    def utterances(self):
        """What Orca spoke so far, one text an utterance, in order."""
        with self._lock:
            text = self._text
        return [match.group(1) for match in map(SPOKEN.search, text.split("\n")) if match]

    def mark(self):
        """A place in what was spoken, to wait for what is spoken after it."""
        return len(self.utterances())

    def wait_heard(self, heard, since, what):
        """Waits until an utterance spoken after the mark `since` satisfies heard(text), and
        returns it; fails naming `what` and what was spoken meanwhile."""
        def found():
            self.require_running(f"while waiting for {what}")
            for text in self.utterances()[since:]:
                if heard(text):
                    return text
            return None
        try:
            return wait_until(found, what, WINDOW_TIMEOUT)
        except Failure as failure:
            raise Failure(f"{failure}; Orca spoke {self.utterances()[since:]}") from None

    def key_mark(self):
        """A place in Orca's debug output, to wait for keys that Orca handles after it."""
        with self._lock:
            return len(self._text)

    def wait_keys_handled(self, count, since, what):
        """Waits until Orca has handled the release of `count` keys typed into a password field
        (which its debug output shows as obscured) after the key mark `since`. Orca takes keys
        and the program's events in separate queues, and on a busy machine it can handle a key
        after a focus change that came later, and then echo it as typed elsewhere: a test waits
        for this before it moves the focus away from the password box."""
        released = "vvvvv PROCESS ATSPI_KEY_RELEASED_EVENT: (obscured)"

        def handled():
            self.require_running(f"while waiting for {what}")
            with self._lock:
                return self._text[since:].count(released) >= count
        wait_until(handled, what, WINDOW_TIMEOUT)

    def close(self):
        for proc in (self.orca, self.speechd):
            if proc is not None:
                end_group(proc)
        # With the last writer gone the reading thread reads the end, and stops.
        if self.slave is not None:
            os.close(self.slave)
        if self.reader_thread is not None:
            self.reader_thread.join(timeout=10)
        if self.master is not None:
            os.close(self.master)
        self.slave = self.master = None
        for log in ("debug_log", "orca_log", "speechd_log"):
            if hasattr(self, log):
                getattr(self, log).close()
