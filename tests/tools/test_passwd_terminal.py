#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""keywarden-passwd on a terminal: run on a pseudo-terminal of its own, it shows nothing of
either entry, leaves the terminal's settings as it found them, and writes a setting whose digest
accepts the password typed.

Usage: test_passwd_terminal.py KEYWARDEN_PASSWD

Every wait is bounded by one deadline for the whole run; when it passes, the test fails saying
what it waited for, ends the tool and removes its temporary folder.
"""

import ctypes
import ctypes.util
import fcntl
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time

PASSWORD = b"Tern-7/kite q"
RUN_TIMEOUT = 20.0  # the whole run, under the sanitizers too; no timing is asserted


class Failure(Exception):
    """A check failed; the message says which."""


class Terminal:
    """A pseudo-terminal whose controller side the test reads and writes."""

    def __init__(self, deadline):
        self.master, self.slave = os.openpty()
        self.output = b""
        self.deadline = deadline
        self.tool = None  # the process on the terminal, once started

    def close(self):
        os.close(self.master)
        os.close(self.slave)

    def settings(self):
        return termios.tcgetattr(self.slave)

    def echoes(self):
        return bool(self.settings()[3] & termios.ECHO)

    def read(self, wait):
        ready, _, _ = select.select([self.master], [], [], wait)
        if ready:
            try:
                self.output += os.read(self.master, 4096)
            except OSError:
                pass

    def wait_for(self, what, condition, tool_may_end=False):
        while not condition():
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"timed out waiting for {what}; the terminal showed {self.output!r}")
            if not tool_may_end and self.tool.poll() is not None:
                self.read(0.2)
                raise Failure(f"keywarden-passwd ended with {self.tool.returncode} while the "
                              f"test waited for {what}; the terminal showed {self.output!r}")
            self.read(min(left, 0.05))

    def type_line(self, text):
        os.write(self.master, text + b"\n")


def own_terminal():
    """In the child: make the terminal on standard input its controlling terminal."""
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def sodium():
    name = ctypes.util.find_library("sodium")
    if not name:
        raise Failure("libsodium is not installed, so the written digest cannot be checked")
    library = ctypes.CDLL(name)
    if library.sodium_init() < 0:
        raise Failure("libsodium cannot be initialised")
    return library


def digest_accepts(digest, password):
    verify = sodium().crypto_pwhash_str_verify
    verify.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulonglong]
    return verify(digest, password, len(password)) == 0


def check(tool, folder):
    deadline = time.monotonic() + RUN_TIMEOUT
    terminal = Terminal(deadline)
    config = os.path.join(folder, "config")  # fresh: no setting to replace
    env = {key: value for key, value in os.environ.items() if not key.startswith("XDG_")}
    env.update(HOME=os.path.join(folder, "home"), XDG_CONFIG_HOME=config, LC_ALL="C.UTF-8")
    before = terminal.settings()
    if not before[3] & termios.ECHO:
        raise Failure("a new pseudo-terminal does not echo, so the test shows nothing")

    tool_run = subprocess.Popen([tool], stdin=terminal.slave, stdout=terminal.slave,
                                stderr=terminal.slave, env=env, cwd=folder,
                                start_new_session=True, preexec_fn=own_terminal)
    terminal.tool = tool_run
    try:
        for entry in ("the first entry", "the second entry"):
            shown = len(terminal.output)
            terminal.wait_for(f"the prompt for {entry}",
                              lambda: terminal.output[shown:].strip() != b"")
            terminal.wait_for(f"the echo to go off for {entry}", lambda: not terminal.echoes())
            terminal.type_line(PASSWORD)

        terminal.wait_for("keywarden-passwd to end", lambda: tool_run.poll() is not None,
                          tool_may_end=True)
        terminal.read(0.2)  # what it wrote last
        if tool_run.returncode != 0:
            raise Failure(f"keywarden-passwd ended with {tool_run.returncode}; "
                          f"the terminal showed {terminal.output!r}")
        if PASSWORD in terminal.output or PASSWORD[:4] in terminal.output:
            raise Failure(f"the password was echoed: the terminal showed {terminal.output!r}")
        after = terminal.settings()
        if not after[3] & termios.ECHO:
            raise Failure("the echo was left off")
        if after != before:
            raise Failure(f"the terminal's settings changed from {before} to {after}")
    finally:
        if tool_run.poll() is None:
            os.killpg(tool_run.pid, signal.SIGKILL)
            tool_run.wait()
        terminal.close()

    path = os.path.join(config, "keywarden", "keywarden.conf")
    if not os.path.isfile(path):
        raise Failure(f"no setting was written to {path}")
    with open(path, "rb") as setting:
        content = setting.read()
    if PASSWORD in content:
        raise Failure("the setting holds the password itself")
    match = re.search(rb'^AccessPassword="(\$argon2id\$[^"]+)"$', content, re.MULTILINE)
    if not match:
        raise Failure(f"the setting holds no Argon2id AccessPassword: {content!r}")
    if not digest_accepts(match.group(1), PASSWORD):
        raise Failure("the written digest does not accept the password typed")
    if digest_accepts(match.group(1), PASSWORD + b" "):
        raise Failure("the written digest accepts another password")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory(prefix="keywarden-passwd-terminal-") as folder:
        try:
            check(os.path.abspath(sys.argv[1]), folder)
        except Failure as failure:
            print(f"FAIL: {failure}")
            return 1
    print("PASS: the terminal path echoes nothing, restores the echo and writes the setting")
    return 0


if __name__ == "__main__":
    sys.exit(main())
