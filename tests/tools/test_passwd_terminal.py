#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""keywarden-passwd at a terminal (a pseudo-terminal of the test's own) and behind a pipe.

At a terminal it shows nothing of either entry, leaves the terminal's settings as it found them
and writes a setting whose digest accepts the password typed. Echo comes back when a signal ends
it at a prompt, and the signal still ends it. An existing setting is replaced only after a yes
on a terminal, and with a word said from a pipe. Input that ends after the first entry is told
as a missing second entry.

usage: test_passwd_terminal.py KEYWARDEN_PASSWD TIME_LIMIT

Each case runs in a fresh folder, and all its waits are bounded by one deadline; when it passes,
the case fails saying what it waited for. The deadlines also keep the cases together inside
TIME_LIMIT, the test's own limit in seconds: a case that would start too late is not run and
said to be left out. The tool is ended and the folder removed after each case, also when it
fails.
"""

import ctypes
import ctypes.util
import fcntl
import functools
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

CASE_TIMEOUT = 20.0  # a case's whole run, under the sanitizers too; no timing is asserted
ENDING_MARGIN = 10.0  # of the test's limit: for the last case's cleanup and the summary
# Each write of the tool slowed down, so that a prompt written before echo goes off shows on the
# terminal while echo is still on.
SLOWED_WRITES = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=write",
                 "-e", "inject=write:delay_exit=300000"]
PASSWORD = b"Tern-7/kite q"
HALF_ENTRY = PASSWORD[:4]
FIRST_PROMPT = b"New access password: "
SECOND_PROMPT = b"The same password again: "
QUESTION = b"replace it? [y/N] "


class Failure(Exception):
    """A check failed; the message says which."""


def expect(good, message):
    if not good:
        raise Failure(message)


def own_terminal():
    """In the child: make the terminal on standard input its controlling terminal."""
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Terminal:
    """A pseudo-terminal whose controller side the test reads and writes, and keywarden-passwd on
    it as its controlling terminal, once started. The test keeps the terminal's own end open
    too, to read its settings before the tool starts and as the tool leaves them."""

    def __init__(self, deadline):
        self.master, self.slave = os.openpty()
        self.seen = b""
        self.deadline = deadline
        self.tool = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        if self.tool is not None and self.tool.poll() is None:
            os.killpg(self.tool.pid, signal.SIGKILL)
            self.tool.wait()
        os.close(self.master)
        os.close(self.slave)

    def start(self, argv, env, cwd):
        self.tool = subprocess.Popen(argv, stdin=self.slave, stdout=self.slave,
                                     stderr=self.slave, env=env, cwd=cwd,
                                     start_new_session=True, preexec_fn=own_terminal)

    def settings(self):
        return termios.tcgetattr(self.slave)

    def echo(self):
        return bool(self.settings()[3] & termios.ECHO)

    def type(self, data):
        os.write(self.master, data)

    def read(self, wait):
        """Reads what the tool wrote, waiting up to `wait` seconds for it; false when nothing
        came."""
        if not select.select([self.master], [], [], wait)[0]:
            return False
        try:
            chunk = os.read(self.master, 4096)
        except OSError:
            return False
        self.seen += chunk
        return bool(chunk)

    def drain(self):
        # What the tool wrote last reaches the terminal's controller side a little later.
        while self.read(0.2):
            pass

    def wait_for(self, what, condition, tool_may_end=False):
        while not condition():
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"gave up waiting for {what}; the terminal shows {self.seen!r}")
            if not tool_may_end and self.tool.poll() is not None:
                self.drain()
                if condition():
                    return
                raise Failure(f"keywarden-passwd ended with {self.tool.returncode} while the "
                              f"test waited for {what}; the terminal shows {self.seen!r}")
            self.read(min(left, 0.05))

    def read_until(self, text):
        self.wait_for(repr(text), lambda: text in self.seen)

    def wait(self):
        """Waits for the tool to end, reading on so that it never blocks writing to the
        terminal, and returns its status as Popen gives it (minus a signal's number)."""
        self.wait_for("keywarden-passwd to end", lambda: self.tool.poll() is not None,
                      tool_may_end=True)
        # Our own end keeps the terminal open, so what the tool wrote last is still there.
        self.drain()
        return self.tool.returncode


class Case:
    """A fresh folder, with the home and the configuration folder in it, and the deadline of the
    case's waits."""

    def __init__(self, passwd, deadline):
        self.passwd = passwd
        self.folder = tempfile.mkdtemp(prefix="keywarden-passwd-")
        self.deadline = deadline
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
        """A terminal that echoes, with the tool not yet started on it (start_on)."""
        term = Terminal(self.deadline)
        if not term.echo():
            term.close()
            raise Failure("a new pseudo-terminal does not echo, so the test shows nothing")
        return term

    def start_on(self, term, wrapper=()):
        term.start([*wrapper, self.passwd], self.env, self.folder)

    def piped(self, data):
        try:
            return subprocess.run([self.passwd], input=data, env=self.env, cwd=self.folder,
                                  capture_output=True,
                                  timeout=max(0, self.deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            raise Failure("gave up waiting for keywarden-passwd behind a pipe to end") from None


# --- a new setting at a terminal ---------------------------------------------------------------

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


def written_at_terminal(case):
    with case.terminal() as term:
        before = term.settings()
        case.start_on(term)
        for entry in ("the first entry", "the second entry"):
            shown = len(term.seen)
            term.wait_for(f"the prompt for {entry}", lambda: term.seen[shown:].strip() != b"")
            term.wait_for(f"the echo to go off for {entry}", lambda: not term.echo())
            term.type(PASSWORD + b"\n")
        status = term.wait()
        expect(status == 0, f"keywarden-passwd ended with {status}; the terminal showed "
                            f"{term.seen!r}")
        expect(PASSWORD not in term.seen and HALF_ENTRY not in term.seen,
               f"the password was echoed: the terminal showed {term.seen!r}")
        after = term.settings()
        expect(after[3] & termios.ECHO, "the echo was left off")
        expect(after == before, f"the terminal's settings changed from {before} to {after}")

    content = case.content()
    expect(content is not None, f"no setting was written to {case.setting}")
    expect(PASSWORD not in content, "the setting holds the password itself")
    match = re.search(rb'^AccessPassword="(\$argon2id\$[^"]+)"$', content, re.MULTILINE)
    expect(match, f"the setting holds no Argon2id AccessPassword: {content!r}")
    expect(digest_accepts(match.group(1), PASSWORD),
           "the written digest does not accept the password typed")
    expect(not digest_accepts(match.group(1), PASSWORD + b" "),
           "the written digest accepts another password")


def echo_off_before_prompt(case):
    """When the first byte of each prompt reaches the terminal, echo is off already: a user who
    types as soon as the prompt shows sees nothing of the entry."""
    if not shutil.which("strace"):
        raise Failure("strace is not installed (scripts/install-deps.sh installs it)")
    # LeakSanitizer cannot run under ptrace, and would end the sanitizer build's tool with 1.
    case.env["ASAN_OPTIONS"] += ":detect_leaks=0"
    with case.terminal() as term:
        case.start_on(term, wrapper=SLOWED_WRITES)
        for prompt in (FIRST_PROMPT, SECOND_PROMPT):
            shown = len(term.seen)
            term.wait_for(f"the first byte of the prompt {prompt!r}",
                          lambda: term.seen[shown:].lstrip(b"\r\n") != b"")
            expect(not term.echo(), f"echo is still on when the prompt {prompt!r} begins to "
                                    f"show: {term.seen[shown:]!r}")
            term.read_until(prompt)
            term.type(PASSWORD + b"\n")
        status = term.wait()
        expect(status == 0, f"keywarden-passwd ended with {status}; the terminal showed "
                            f"{term.seen!r}")


# --- signals at a prompt -----------------------------------------------------------------------

def interrupted(case, at_second, signal_number, by_key):
    with case.terminal() as term:
        case.start_on(term)
        term.read_until(FIRST_PROMPT)
        if at_second:
            term.type(PASSWORD + b"\n")
            term.read_until(SECOND_PROMPT)
        expect(not term.echo(), "echo is off once the prompt shows")
        term.type(HALF_ENTRY)  # half an entry, unseen
        if by_key:
            term.type(by_key)
        else:
            os.kill(term.tool.pid, signal_number)
        status = term.wait()
        expect(status == -signal_number,
               f"the program ends by signal {signal_number} (status {status})")
        expect(term.echo(), "the terminal echoes again after the program ended")
        expect(HALF_ENTRY not in term.seen, "the half-typed entry was not shown")
        expect(case.content() is None, "nothing was written")


SIGNAL_CASES = [
    ("Ctrl+C at the first prompt", False, signal.SIGINT, b"\x03"),
    ("Ctrl+\\ at the first prompt", False, signal.SIGQUIT, b"\x1c"),
    ("SIGTERM at the first prompt", False, signal.SIGTERM, None),
    ("SIGHUP at the first prompt", False, signal.SIGHUP, None),
    ("Ctrl+C at the second prompt", True, signal.SIGINT, b"\x03"),
    ("SIGTERM at the second prompt", True, signal.SIGTERM, None),
]


# --- an existing setting, and input that ends early --------------------------------------------

def replace_on_terminal(case, answer, replaced):
    old = case.existing_setting()
    with case.terminal() as term:
        case.start_on(term)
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
            expect(status == 0, f"a yes and the password twice end with 0 (status {status}): "
                                f"{term.seen!r}")
            expect(case.content() not in (None, old) and b"$argon2id$" in case.content(),
                   "the setting was replaced with a digest")
        else:
            expect(status == 1, f"any other answer ends with 1 (status {status})")
            expect(b"the setting is kept; nothing was written" in term.seen,
                   f"the program says the setting is kept: {term.seen!r}")
            expect(FIRST_PROMPT not in term.seen, "no password was asked for")
            expect(case.content() == old, "the setting is unchanged")


REPLACE_CASES = [
    ("yes replaces", b"y\n", True),
    ("Yes replaces", b"Yes\n", True),
    ("Enter keeps", b"\n", False),
    ("n keeps", b"n\n", False),
    ("yess keeps", b"yess\n", False),
    ("end of input keeps", b"\x04", False),
]


def second_entry_missing_on_terminal(case):
    with case.terminal() as term:
        case.start_on(term)
        term.read_until(FIRST_PROMPT)
        term.type(PASSWORD + b"\n")
        term.read_until(SECOND_PROMPT)
        term.type(b"\x04")  # Ctrl+D: the end of input
        status = term.wait()
        expect(status == 1, f"ends with 1 (status {status})")
        expect(b"the second entry is missing" in term.seen and b"differ" not in term.seen,
               f"says the second entry is missing: {term.seen!r}")
        expect(term.echo(), "the terminal echoes again")
        expect(case.content() is None, "nothing was written")


def replace_from_pipe(case, existing):
    old = case.existing_setting() if existing else None
    done = case.piped(PASSWORD + b"\n" + PASSWORD + b"\n")
    said = b"the new password replaces the setting in " + case.setting.encode()
    expect(done.returncode == 0, f"ends with 0 (got {done.returncode}: {done.stderr!r})")
    expect((said in done.stderr) == existing,
           f"says that it replaces the setting exactly when there is one: {done.stderr!r}")
    expect(case.content() not in (None, old), "the setting is written")


CASES = [("terminal, no setting: nothing echoed, the terminal restored, the digest written",
          written_at_terminal),
         ("terminal: echo off before each prompt shows (writes slowed by strace)",
          echo_off_before_prompt)]
CASES += [(f"signal: {name}", functools.partial(interrupted, at_second=a, signal_number=s,
                                                by_key=k))
          for name, a, s, k in SIGNAL_CASES]
CASES += [(f"terminal, setting there: {name}",
           functools.partial(replace_on_terminal, answer=a, replaced=r))
          for name, a, r in REPLACE_CASES]
CASES += [("terminal: second entry missing", second_entry_missing_on_terminal),
          ("pipe, setting there", functools.partial(replace_from_pipe, existing=True)),
          ("pipe, no setting", functools.partial(replace_from_pipe, existing=False))]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    passwd = os.path.abspath(sys.argv[1])
    test_end = time.monotonic() + float(sys.argv[2]) - ENDING_MARGIN
    failed = 0
    for name, run in CASES:
        start = time.monotonic()
        if test_end - start < 1:
            print(f"FAIL: {name}: left out, the cases before it took the test's time",
                  flush=True)
            failed += 1
            continue
        case = Case(passwd, min(start + CASE_TIMEOUT, test_end))
        try:
            run(case)
            print(f"ok: {name}", flush=True)
        except Failure as failure:
            print(f"FAIL: {name}: {failure}", flush=True)
            failed += 1
        finally:
            shutil.rmtree(case.folder, ignore_errors=True)
    print("PASS" if not failed else f"FAIL: {failed} of {len(CASES)} cases")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
