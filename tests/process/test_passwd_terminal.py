#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""keywarden-passwd at a terminal (a pseudo-terminal of the test's own) and behind a pipe: echo
comes back when a signal ends it at a prompt, and the signal still ends it; an existing setting
is replaced only after a yes on a terminal, and with a word said from a pipe; input that ends
after the first entry is told as a missing second entry.

usage: test_passwd_terminal.py KEYWARDEN_PASSWD
"""

import fcntl
import os
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time

TIMEOUT = 30.0
PASSWORD = b"Lantern8Saga"
FIRST_PROMPT = b"New access password: "
SECOND_PROMPT = b"The same password again: "
QUESTION = b"replace it? [y/N] "


class Failure(Exception):
    pass


class Terminal:
    """The program on a pseudo-terminal that is its controlling terminal. The test keeps the
    terminal's own end open too, to read its settings as the program leaves them."""

    def __init__(self, argv, env):
        self.master, self.slave = os.openpty()
        self.seen = b""
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.setsid()
                fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)
                for fd in (0, 1, 2):
                    os.dup2(self.slave, fd)
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        self.status = None

    def echo(self):
        return bool(termios.tcgetattr(self.slave)[3] & termios.ECHO)

    def read_until(self, text):
        deadline = time.monotonic() + TIMEOUT
        while text not in self.seen:
            if time.monotonic() > deadline:
                raise Failure(f"gave up waiting for {text!r}; the terminal shows {self.seen!r}")
            if select.select([self.master], [], [], 0.1)[0]:
                try:
                    self.seen += os.read(self.master, 1024)
                except OSError:  # the program has gone and closed its end
                    raise Failure(f"the program ended before {text!r}: {self.seen!r}") from None

    def type(self, data):
        os.write(self.master, data)

    def drain(self, wait):
        while select.select([self.master], [], [], wait)[0]:
            try:
                chunk = os.read(self.master, 1024)
            except OSError:
                return
            if not chunk:
                return
            self.seen += chunk

    def wait(self):
        deadline = time.monotonic() + TIMEOUT
        while self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = status
                break
            if time.monotonic() > deadline:
                raise Failure("keywarden-passwd did not end")
            # Read on, so that the program never blocks writing to the terminal.
            self.drain(0.05)
        # What it wrote last is still in the terminal; our own end keeps the terminal open.
        self.drain(0)
        return self.status

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            os.waitpid(self.pid, 0)
            self.status = -1
        os.close(self.master)
        os.close(self.slave)


class Case:
    def __init__(self, passwd):
        self.passwd = passwd
        self.folder = tempfile.mkdtemp(prefix="keywarden-passwd-")
        self.config = os.path.join(self.folder, "config")
        self.setting = os.path.join(self.config, "keywarden", "keywarden.conf")
        self.env = {"PATH": "/usr/bin:/bin", "HOME": self.folder, "XDG_CONFIG_HOME": self.config,
                    "LANG": "C.UTF-8", "TERM": "dumb", "ASAN_OPTIONS": "disable_coredump=0"}

    def existing_setting(self):
        os.makedirs(os.path.dirname(self.setting), mode=0o700)
        with open(self.setting, "wb") as f:
            f.write(b"[General]\nAccessPassword=\"old\"\n")
        return self.content()

    def content(self):
        try:
            with open(self.setting, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def terminal(self):
        return Terminal([self.passwd], self.env)

    def piped(self, data):
        return subprocess.run([self.passwd], input=data, env=self.env, capture_output=True,
                              timeout=TIMEOUT)


def expect(good, message):
    if not good:
        raise Failure(message)


# --- signals at a prompt ---------------------------------------------------------------------

def interrupted(case, at_second, signal_number, by_key):
    term = case.terminal()
    try:
        expect(term.echo(), "the terminal echoes before the program starts")
        term.read_until(FIRST_PROMPT)
        if at_second:
            term.type(PASSWORD + b"\n")
            term.read_until(SECOND_PROMPT)
        expect(not term.echo(), "echo is off once the prompt shows")
        term.type(b"Lant")  # half an entry, unseen
        if by_key:
            term.type(by_key)
        else:
            os.kill(term.pid, signal_number)
        status = term.wait()
        expect(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal_number,
               f"the program ends by signal {signal_number} (wait status {status:#x})")
        expect(term.echo(), "the terminal echoes again after the program ended")
        expect(b"Lant" not in term.seen, "the half-typed entry was not shown")
        expect(case.content() is None, "nothing was written")
    finally:
        term.close()


SIGNAL_CASES = [
    ("Ctrl+C at the first prompt", False, signal.SIGINT, b"\x03"),
    ("Ctrl+\\ at the first prompt", False, signal.SIGQUIT, b"\x1c"),
    ("SIGTERM at the first prompt", False, signal.SIGTERM, None),
    ("SIGHUP at the first prompt", False, signal.SIGHUP, None),
    ("Ctrl+C at the second prompt", True, signal.SIGINT, b"\x03"),
    ("SIGTERM at the second prompt", True, signal.SIGTERM, None),
]


# --- an existing setting, and input that ends early ------------------------------------------

def replace_on_terminal(case, answer, replaced):
    old = case.existing_setting()
    term = case.terminal()
    try:
        term.read_until(QUESTION)
        expect(case.setting.encode() in term.seen, "the question names the setting file")
        term.type(answer)
        if replaced:
            term.read_until(FIRST_PROMPT)
            term.type(PASSWORD + b"\n")
            term.read_until(SECOND_PROMPT)
            term.type(PASSWORD + b"\n")
        status = term.wait()
        if replaced:
            expect(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0,
                   f"a yes and the password twice end with 0 (wait status {status:#x}): "
                   f"{term.seen!r}")
            expect(case.content() not in (None, old) and b"$argon2id$" in case.content(),
                   "the setting was replaced with a digest")
        else:
            expect(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 1,
                   f"any other answer ends with 1 (wait status {status:#x})")
            expect(b"the setting is kept; nothing was written" in term.seen,
                   f"the program says the setting is kept: {term.seen!r}")
            expect(FIRST_PROMPT not in term.seen, "no password was asked for")
            expect(case.content() == old, "the setting is unchanged")
    finally:
        term.close()


REPLACE_CASES = [
    ("yes replaces", b"y\n", True),
    ("Yes replaces", b"Yes\n", True),
    ("Enter keeps", b"\n", False),
    ("n keeps", b"n\n", False),
    ("yess keeps", b"yess\n", False),
    ("end of input keeps", b"\x04", False),
]


def second_entry_missing_on_terminal(case):
    term = case.terminal()
    try:
        term.read_until(FIRST_PROMPT)
        term.type(PASSWORD + b"\n")
        term.read_until(SECOND_PROMPT)
        term.type(b"\x04")  # Ctrl+D: the end of input
        status = term.wait()
        expect(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 1,
               f"ends with 1 (wait status {status:#x})")
        expect(b"the second entry is missing" in term.seen and b"differ" not in term.seen,
               f"says the second entry is missing: {term.seen!r}")
        expect(term.echo(), "the terminal echoes again")
        expect(case.content() is None, "nothing was written")
    finally:
        term.close()


def replace_from_pipe(case, existing):
    old = case.existing_setting() if existing else None
    done = case.piped(PASSWORD + b"\n" + PASSWORD + b"\n")
    said = b"the new password replaces the setting in " + case.setting.encode()
    expect(done.returncode == 0, f"ends with 0 (got {done.returncode}: {done.stderr!r})")
    expect((said in done.stderr) == existing,
           f"says that it replaces the setting exactly when there is one: {done.stderr!r}")
    expect(case.content() not in (None, old), "the setting is written")


def main():
    passwd = os.path.abspath(sys.argv[1])
    cases = [(f"signal: {name}", lambda c, a=a, s=s, k=k: interrupted(c, a, s, k))
             for name, a, s, k in SIGNAL_CASES]
    cases += [(f"terminal, setting there: {name}", lambda c, a=a, r=r: replace_on_terminal(c, a, r))
              for name, a, r in REPLACE_CASES]
    cases += [("terminal: second entry missing", second_entry_missing_on_terminal),
              ("pipe, setting there", lambda c: replace_from_pipe(c, True)),
              ("pipe, no setting", lambda c: replace_from_pipe(c, False))]
    failed = 0
    for name, run in cases:
        case = Case(passwd)
        try:
            run(case)
            print(f"ok: {name}")
        except Failure as failure:
            print(f"FAIL: {name}: {failure}")
            failed += 1
        finally:
            subprocess.run(["rm", "-rf", case.folder])
    print("PASS" if not failed else f"FAIL: {failed} of {len(cases)} cases")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
