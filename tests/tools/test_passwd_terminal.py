#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""keywarden-passwd at a terminal (a pseudo-terminal of the test's own) and behind a pipe.

At a terminal it shows nothing of either entry, leaves the terminal's settings as it found them
and writes a setting whose digest accepts the password typed. Echo comes back when a signal ends
it at a prompt, and the signal still ends it. An existing setting is replaced only after a yes
on a terminal, and with a word said from a pipe. Input that ends after the first entry is told
as a missing second entry.

What lies at the setting's place: a link is followed and the file it leads to replaced in its
own folder, the link kept; a directory or a FIFO is refused before anything is asked. The
keywarden folder is made the user's alone, or refused when others may write it. Every failure
names the path and the system's reason and leaves the old setting as it was and nothing beside
it: a full file system, a read-only folder, an unusable home, and a kill while the new file is
synced to disk (strace's fault injection), with the file system's unnamed files and without.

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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from case_table import run_cases  # noqa: E402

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

    def left_to_read(self):
        """What the terminal holds for the next program that reads it (the shell, once the tool
        has ended): the line typed so far, which a newline typed here completes."""
        self.type(b"\n")
        left = self.deadline - time.monotonic()
        if left <= 0 or not select.select([self.slave], [], [], left)[0]:
            raise Failure(f"the terminal gave no line to read; it shows {self.seen!r}")
        return os.read(self.slave, 4096)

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

    def piped(self, data, prefix=(), env=None, preexec_fn=None):
        env = dict(self.env if env is None else env)
        if prefix and os.path.basename(prefix[0]) == "strace":
            # The sanitizer build's leak check cannot run under ptrace.
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        try:
            return subprocess.run([*prefix, self.passwd], input=data, env=env, cwd=self.folder,
                                  capture_output=True, preexec_fn=preexec_fn,
                                  timeout=max(0, self.deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            raise Failure("gave up waiting for keywarden-passwd behind a pipe to end") from None

    def folder_entries(self):
        return sorted(os.listdir(os.path.dirname(self.setting)))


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
        left = term.left_to_read()
        expect(HALF_ENTRY not in left,
               f"the half-typed entry is not left for the next program to read: {left!r}")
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

# --- what lies at the setting's place, and what the file system does --------------------------

TWICE = PASSWORD + b"\n" + PASSWORD + b"\n"


def expect_written(case, path, done):
    expect(done.returncode == 0, f"ends with 0 (got {done.returncode}: {done.stderr!r})")
    with open(path, "rb") as f:
        content = f.read()
    match = re.search(rb'^AccessPassword="(\$argon2id\$[^"]+)"$', content, re.MULTILINE)
    expect(match and digest_accepts(match.group(1), PASSWORD),
           f"{path} holds a digest of the password: {content!r}")
    expect(os.stat(path).st_mode & 0o777 == 0o600, f"{path} has mode 0600")


def expect_refused(case, done, said, old, entries):
    expect(done.returncode == 1, f"ends with 1 (got {done.returncode}: {done.stderr!r})")
    expect(said in done.stderr, f"says {said!r}: {done.stderr!r}")
    expect(case.content() == old, "the old setting is unchanged")
    expect(case.folder_entries() == entries,
           f"nothing is left beside the setting: {case.folder_entries()}")


def link_followed(case, on_terminal):
    """A link at the place, as dotfile managers make: the file it leads to is replaced in its own
    folder, atomically, and the link stays."""
    dotfiles = os.path.join(case.folder, "dotfiles")
    os.makedirs(dotfiles)
    target = os.path.join(dotfiles, "keywarden.conf")
    with open(target, "wb") as f:
        f.write(b"[General]\nAccessPassword=\"old\"\n")
    os.makedirs(os.path.dirname(case.setting), mode=0o700)
    os.symlink(target, case.setting)
    if on_terminal:
        with case.terminal() as term:
            case.start_on(term)
            term.read_until(QUESTION)
            expect(f"{case.setting} (a link to {target})".encode() in term.seen,
                   f"the question names the link and its file: {term.seen!r}")
            term.type(b"y\n")
            for prompt in (FIRST_PROMPT, SECOND_PROMPT):
                term.read_until(prompt)
                term.type(PASSWORD + b"\n")
            status = term.wait()
            said = term.seen
        done = subprocess.CompletedProcess([], status, said, said)
    else:
        done = case.piped(TWICE)
        said = done.stdout
    expect_written(case, target, done)
    expect(os.path.islink(case.setting) and os.readlink(case.setting) == target,
           "the link is kept as it was")
    expect(f"written to {target}, which {case.setting} links to".encode() in said,
           f"says where it wrote: {said!r}")
    expect(sorted(os.listdir(dotfiles)) == ["keywarden.conf"], "nothing is left beside the file")


def not_a_file(case, kind, on_terminal):
    """A directory or a FIFO at the place, or a link to one: refused before anything is asked,
    without waiting. From a pipe nothing is given: a tool that asked first would end with no
    password given instead."""
    os.makedirs(os.path.dirname(case.setting), mode=0o700)
    made = os.path.join(case.folder, "elsewhere") if kind.startswith("link") else case.setting
    if kind.endswith("directory"):
        os.mkdir(made)
    else:
        os.mkfifo(made)
    if made != case.setting:
        os.symlink(made, case.setting)
        what = kind.split()[-1]
        said = f"{case.setting} is a link to {made}, which is a {what}, not a file; nothing " \
               f"was written".encode()
    else:
        said = f"{case.setting} is a {kind}, not a file, so it cannot hold the setting; " \
               f"nothing was written".encode()
    if on_terminal:
        with case.terminal() as term:
            case.start_on(term)
            status = term.wait()
            seen = term.seen
    else:
        done = case.piped(b"")
        status, seen = done.returncode, done.stderr
    expect(status == 1, f"ends with 1 (status {status}): {seen!r}")
    expect(said in seen, f"says {said!r}: {seen!r}")
    expect(QUESTION not in seen and FIRST_PROMPT not in seen, f"asks nothing: {seen!r}")


def odd_place(case, shape):
    """A link to nothing at the place, or a file where the keywarden folder goes: refused before
    anything is asked."""
    folder = os.path.dirname(case.setting)
    if shape == "link to nothing":
        os.makedirs(folder)
        os.symlink(os.path.join(case.folder, "gone"), case.setting)
        said = f"{case.setting} is a link to nothing that can be replaced"
    else:
        os.makedirs(os.path.dirname(folder))
        with open(folder, "wb"):
            pass
        said = f"{folder} is a regular file, not a folder, so it cannot hold the setting"
    done = case.piped(b"")  # asked first, it would end with no password given
    expect(done.returncode == 1 and said.encode() in done.stderr,
           f"says {said!r}: {done.stderr!r}")


def folder_mode(case, mode, made):
    """An existing keywarden folder of another mode: 0755 is made 0700, one that others may
    write is refused before anything is asked."""
    folder = os.path.dirname(case.setting)
    os.makedirs(folder)
    os.chmod(folder, mode)
    # A refusal comes before the password is asked: with nothing given, a tool that asked first
    # would end with no password given.
    done = case.piped(TWICE if made else b"")
    if made:
        expect_written(case, case.setting, done)
        expect(os.stat(folder).st_mode & 0o7777 == made,
               f"the folder has mode {made:o}: {os.stat(folder).st_mode & 0o7777:o}")
    else:
        expect_refused(case, done, f"the folder {folder} can be written by others than you "
                                   f"(mode {mode:04o})".encode(), None, [])
        expect(os.stat(folder).st_mode & 0o7777 == mode, "the folder is left as it was")


def nobody_ids():
    import pwd
    try:
        entry = pwd.getpwnam("nobody")
    except KeyError:
        return None
    return (entry.pw_uid, entry.pw_gid) if entry.pw_uid != 0 else None


class Skip(Exception):
    """The case cannot run here; the message says why."""


def as_unprivileged(case):
    """What runs the tool as a user whom permissions bind: the user running the test, or, for
    root, nobody, who then owns the case's folder."""
    if os.geteuid() != 0:
        return ()
    ids = nobody_ids()
    setpriv = shutil.which("setpriv")
    if not ids or not setpriv:
        raise Skip("running as root without a user nobody or setpriv")
    prefix = (setpriv, f"--reuid={ids[0]}", f"--regid={ids[1]}", "--clear-groups")
    # In a user namespace with only root mapped, or on a file system without owners, nobody can
    # neither own the folder nor be switched to.
    try:
        for root, dirs, files in os.walk(case.folder):
            for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                os.lchown(name, *ids)
    except OSError as error:
        raise Skip(f"files here cannot be given to the user nobody: {error}") from None
    switched = subprocess.run([*prefix, "true"], capture_output=True)
    if switched.returncode != 0:
        raise Skip(f"the user nobody cannot run programs here: {switched.stderr!r}")
    return prefix


def read_only_folder(case):
    old = case.existing_setting()
    folder = os.path.dirname(case.setting)
    prefix = as_unprivileged(case)
    os.chmod(folder, 0o500)
    try:
        done = case.piped(TWICE, prefix)
    finally:
        os.chmod(folder, 0o700)
    expect_refused(case, done, f"cannot write in {folder}: Permission denied; the setting is "
                               f"unchanged".encode(), old, ["keywarden.conf"])


def foreign_folder(case):
    """A keywarden folder of another user's: refused before anything is asked."""
    ids = nobody_ids()
    if os.geteuid() != 0 or not ids:
        raise Skip("giving a folder to another user takes root and a user nobody")
    old = case.existing_setting()
    folder = os.path.dirname(case.setting)
    try:
        os.chown(folder, *ids)
    except OSError as error:
        raise Skip(f"a folder cannot be given to the user nobody here: {error}") from None
    done = case.piped(b"")  # asked first, it would end with no password given
    expect_refused(case, done, f"the folder {folder} belongs to nobody, not to you".encode(), old,
                   ["keywarden.conf"])


def full_file_system(case):
    """A tmpfs of its own, filled up: the write fails with the system's reason."""
    if os.geteuid() != 0:
        raise Skip("mounting a small tmpfs takes root")
    os.makedirs(case.config)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs",
                              case.config], capture_output=True)
    if mounted.returncode != 0:
        raise Skip(f"no tmpfs can be mounted here: {mounted.stderr.decode().strip()}")
    try:
        old = case.existing_setting()
        try:
            with open(os.path.join(case.config, "filler"), "wb") as filler:
                while True:
                    filler.write(b"x" * 4096)
                    filler.flush()
        except OSError:
            pass  # full
        done = case.piped(TWICE)
        expect_refused(case, done, f"cannot write {case.setting}: No space left on device; the "
                                   f"setting is unchanged".encode(), old, ["keywarden.conf"])
    finally:
        subprocess.run(["umount", "-l", case.config], check=False)


def length_at_terminal(case, count, written):
    """Characters outside the BMP typed at the terminal count one each, as in the password box:
    20 are taken, 21 refused."""
    password = "\U0001F600".encode() * count
    with case.terminal() as term:
        case.start_on(term)
        for prompt in (FIRST_PROMPT, SECOND_PROMPT) if written else (FIRST_PROMPT,):
            term.read_until(prompt)
            term.type(password + b"\n")
        status = term.wait()
        said = term.seen
    if written:
        expect(status == 0, f"{count} faces are taken (status {status}): {said!r}")
        content = case.content() or b""
        match = re.search(rb'^AccessPassword="(\$argon2id\$[^"]+)"$', content, re.MULTILINE)
        expect(match and digest_accepts(match.group(1), password),
               f"the digest accepts the {count} faces: {content!r}")
    else:
        expect(status == 1 and b"longer than the 20 characters that the password box holds"
               in said, f"{count} faces are refused (status {status}): {said!r}")
        expect(case.content() is None, "nothing was written")


def short_write(case):
    """A file size limit of 10 bytes: the first write takes 10 bytes of the setting, the next
    one fails, and the reason told is that one's (not a stale one from an earlier call)."""
    import resource
    old = case.existing_setting()

    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a failed write instead of a signal
        resource.setrlimit(resource.RLIMIT_FSIZE, (10, 10))

    done = case.piped(TWICE, preexec_fn=limited)
    expect_refused(case, done, f"cannot write {case.setting}: File too large; the setting is "
                               f"unchanged".encode(), old, ["keywarden.conf"])


def unusable_home(case, home):
    env = dict(case.env, HOME=home)
    del env["XDG_CONFIG_HOME"]
    done = case.piped(TWICE, env=env)
    said = f"the home folder {home} (HOME) cannot be used: No such file or directory".encode()
    expect(done.returncode == 1 and said in done.stderr, f"says {said!r}: {done.stderr!r}")


def relative_config_home(case):
    """A relative XDG_CONFIG_HOME is ignored: the setting goes to ~/.config."""
    env = dict(case.env, XDG_CONFIG_HOME="config")
    done = case.piped(TWICE, env=env)
    expect_written(case, os.path.join(case.folder, ".config", "keywarden", "keywarden.conf"),
                   done)
    expect(not os.path.exists(case.config), "nothing is made under the relative path")


def killed_at_sync(case, unnamed):
    """Killed while the new file is synced to disk: the old setting stays, and nothing is left
    beside it. With unnamed files (O_TMPFILE) that holds even for SIGKILL; without, the file
    made under a name of its own is removed on a SIGTERM."""
    strace = shutil.which("strace")
    if not strace:
        raise Failure("strace is not installed")
    old = case.existing_setting()
    folder = os.path.dirname(case.setting)
    trace = os.path.join(case.folder, "trace")
    if unnamed:
        prefix = (strace, "-f", "-qq", "-o", trace, "-e", "trace=fsync",
                  "-e", "inject=fsync:signal=KILL")
        signal_number = signal.SIGKILL
    else:
        # A first run tells which opening is the unnamed file's; the second refuses that one as
        # a file system without unnamed files does.
        which = [unnamed_file_opening(case)]
        expect(case.content() == old, "the first run left the setting as it was")
        prefix = (strace, "-f", "-qq", "-o", trace, "-e", "trace=openat,fsync",
                  "-e", f"inject=openat:error=EOPNOTSUPP:when={which[0]}",
                  "-e", "inject=fsync:signal=TERM:when=1")
        signal_number = signal.SIGTERM
    done = case.piped(TWICE, prefix)
    with open(trace, "rb") as f:
        traced = f.read()
    expect(re.search(rb"fsync\(.*\n.*(SIGKILL|SIGTERM)", traced),
           f"the signal came at fsync: {traced!r}")
    if not unnamed:
        expect(re.search(rb"O_TMPFILE.*EOPNOTSUPP.*\(INJECTED\)", traced),
               f"the unnamed file was refused: {traced!r}")
        expect(re.search(rb"keywarden\.conf\.[A-Za-z0-9]{6}", traced),
               f"a file under a name of its own was made: {traced!r}")
    # strace ends the way its tracee did
    expect(done.returncode in (-signal_number, 128 + signal_number),
           f"ended by signal {signal_number} (status {done.returncode}: {done.stderr!r})")
    expect(case.content() == old, "the old setting is unchanged")
    expect(case.folder_entries() == ["keywarden.conf"],
           f"nothing is left beside the setting: {case.folder_entries()}")

def folder_synced(case, existing):
    """The new file's name is on disk only once its folder is: the folder is synced after the
    rename (or, for a new setting, the link) that puts the file in place."""
    strace = shutil.which("strace")
    if not strace:
        raise Failure("strace is not installed")
    if existing:
        case.existing_setting()
    trace = os.path.join(case.folder, "trace")
    done = case.piped(TWICE, (strace, "-f", "-qq", "-o", trace,
                              "-e", "trace=openat,linkat,renameat,rename,fsync,close"))
    expect_written(case, case.setting, done)
    with open(trace, "rb") as f:
        calls = f.read().decode(errors="replace").splitlines()
    folder = os.path.dirname(case.setting)
    # The folder judged, opened by its path or by its name in the configuration folder's.
    opened = [re.search(r"= (\d+)$", line) for line in calls
              if f'"{folder}", O_RDONLY|O_CLOEXEC|O_DIRECTORY' in line
              or re.search(r'openat\(\d+, "keywarden", O_RDONLY\|O_CLOEXEC\|O_DIRECTORY\)', line)]
    descriptors = {m.group(1) for m in opened if m}
    # Put in place in that folder, by its name or through that descriptor.
    placed = [n for n, line in enumerate(calls)
              if re.search(r'(rename|renameat2?|linkat)\(.*(, "|AT_FDCWD, "/proc/self/fd/(\d+)/)'
                           r'keywarden\.conf"', line)
              and (not re.search(r'"/proc/self/fd/(\d+)/keywarden\.conf"', line)
                   or re.search(r'"/proc/self/fd/(\d+)/keywarden\.conf"', line).group(1)
                   in descriptors)]
    expect(placed, f"the file is put in place by a rename or a link in {folder}: {calls}")
    synced = [n for n, line in enumerate(calls)
              if re.search(r"fsync\((\d+)\)\s+= 0", line)
              and re.search(r"fsync\((\d+)\)", line).group(1) in descriptors]
    expect(synced and synced[-1] > placed[-1],
           f"the folder's descriptor is synced after the file is put in place: {calls}")


def second_entry_not_the_same(case, second):
    """The second entry must be the first, whole: one that only begins or ends like it is
    refused."""
    done = case.piped(PASSWORD + b"\n" + second + b"\n")
    expect(done.returncode == 1 and b"the two passwords differ; nothing was written"
           in done.stderr, f"refused as differing: {done.returncode} {done.stderr!r}")
    expect(case.content() is None, "nothing was written")


def parents_made_private(case):
    """Configuration folders that are missing are made, each 0700, and the keywarden folder."""
    config = os.path.join(case.folder, "a", "b", "config")
    env = dict(case.env, XDG_CONFIG_HOME=config)
    done = case.piped(TWICE, env=env)
    setting = os.path.join(config, "keywarden", "keywarden.conf")
    expect_written(case, setting, done)
    for folder in (os.path.join(case.folder, "a"), os.path.join(case.folder, "a", "b"), config,
                   os.path.dirname(setting)):
        mode = os.stat(folder).st_mode & 0o7777
        expect(mode == 0o700, f"{folder} was made with mode {mode:o}, not 700")


def config_folder_open_to_others(case, mode):
    """A configuration folder that others can write is refused before anything is asked, as ssh
    refuses such a home: another user could put a keywarden folder or link of their own there.
    Run as a user whom permissions bind, in a folder of that user's."""
    os.makedirs(case.config)
    try:
        prefix = as_unprivileged(case)
    except Skip:
        prefix = ()  # the rule binds root too: run as the user running the test
    os.chmod(case.config, mode)
    done = case.piped(b"", prefix)
    said = f"the configuration folder {case.config} can be written by others than its owner " \
           f"(mode {mode:04o}); nothing was written (to fix it: chmod go-w {case.config})"
    expect(done.returncode == 1 and said.encode() in done.stderr,
           f"says {said!r}: {done.returncode} {done.stderr!r}")
    expect(os.listdir(case.config) == [], "nothing is made in it")


def foreign_link_at_folder(case):
    """A link at keywarden that another user owns is refused, whatever it leads to: the tool
    runs as nobody, and the link, to a folder of nobody's own, belongs to a third user."""
    if os.geteuid() != 0 or not nobody_ids():
        raise Skip("giving a link to another user takes root and a user nobody")
    elsewhere = os.path.join(case.folder, "elsewhere")
    os.makedirs(elsewhere, mode=0o700)
    os.makedirs(case.config)
    link = os.path.join(case.config, "keywarden")
    os.symlink(elsewhere, link)
    prefix = as_unprivileged(case)
    try:
        os.lchown(link, 4242, 4242)
    except OSError as error:
        raise Skip(f"a link cannot be given to another user here: {error}")
    done = case.piped(b"", prefix)
    owner = str(4242)
    try:
        import pwd
        owner = pwd.getpwuid(4242).pw_name
    except KeyError:
        owner = "uid 4242"
    said = f"the folder {link} is a link that belongs to {owner}, not to you or root; nothing " \
           f"was written (to fix it: sudo chown -h nobody {link})"
    expect(done.returncode == 1 and said.encode() in done.stderr,
           f"says {said!r}: {done.returncode} {done.stderr!r}")
    expect(os.listdir(elsewhere) == [], "nothing is written where the link leads")


def unnamed_file_opening(case):
    """Which opening of a run is the unnamed file's (O_TMPFILE), from a run killed at its first
    fsync, which leaves the setting as it was."""
    trace = os.path.join(case.folder, "trace")
    before = case.piped(TWICE, ("strace", "-f", "-qq", "-o", trace, "-e", "trace=openat,fsync",
                                "-e", "inject=fsync:signal=KILL"))
    with open(trace, "rb") as f:
        opened = [line for line in f.read().splitlines() if b"openat(" in line]
    which = [n for n, line in enumerate(opened, 1) if b"O_TMPFILE" in line]
    expect(len(which) == 1, f"one opening of an unnamed file: {opened!r} ({before!r})")
    return which[0]


def short_write_named(case):
    """A short write where the file system has no unnamed files: the file made under a name of
    its own for the write is removed, and the setting is unchanged."""
    if not shutil.which("strace"):
        raise Failure("strace is not installed")
    import resource
    old = case.existing_setting()
    which = unnamed_file_opening(case)
    expect(case.content() == old, "the first run left the setting as it was")

    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (10, 10))

    done = case.piped(TWICE, ("strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=openat",
                              "-e", f"inject=openat:error=EOPNOTSUPP:when={which}"),
                      preexec_fn=limited)
    expect_refused(case, done, f"cannot write {case.setting}: File too large; the setting is "
                               f"unchanged".encode(), old, ["keywarden.conf"])


FSYNC = 74  # x86_64


def stopped_in_fsync(pid):
    """Whether the process is stopped at an fsync. strace stops it at every system call and it
    stops itself before its exec, so a stop alone says nothing of where it is."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            if stat.read().rsplit(") ", 1)[1][0] not in "tT":
                return False
        with open(f"/proc/{pid}/syscall") as syscall:
            return syscall.read().split()[0] == str(FSYNC)
    except PermissionError:
        return True  # not root: the tool is not dumpable, and the stop is all there is to go by
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def folder_swapped_while_writing(case):
    """The keywarden folder swapped for another while the tool writes (stopped by strace at its
    first fsync): the setting goes into the folder it judged, through that folder's descriptor,
    not into whatever the name leads to by then."""
    if not shutil.which("strace"):
        raise Failure("strace is not installed")
    folder = os.path.dirname(case.setting)
    os.makedirs(folder, mode=0o700)
    judged = folder + ".judged"
    env = dict(case.env, ASAN_OPTIONS=case.env["ASAN_OPTIONS"] + ":detect_leaks=0")
    tracer = subprocess.Popen(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                               "-e", "inject=fsync:signal=STOP:when=1", case.passwd],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env, cwd=case.folder)
    try:
        tracer.stdin.write(TWICE)
        tracer.stdin.close()
        tool = None
        while tool is None:
            expect(time.monotonic() < case.deadline and tracer.poll() is None,
                   "keywarden-passwd stops at its first fsync")
            for child in subprocess.run(["pgrep", "-P", str(tracer.pid)], capture_output=True,
                                        text=True).stdout.split():
                if stopped_in_fsync(int(child)):
                    tool = int(child)
            time.sleep(0.02)
        os.rename(folder, judged)
        os.mkdir(folder, 0o700)
        # The tool may be seen in strace's stop at the fsync, just before the injected SIGSTOP
        # takes it; a continue sent then is spent before that stop, so it is sent again until
        # the tool goes on to its end.
        while tracer.poll() is None:
            expect(time.monotonic() < case.deadline, "keywarden-passwd goes on after the swap")
            try:
                os.kill(tool, signal.SIGCONT)
            except ProcessLookupError:
                pass
            time.sleep(0.05)
        status = tracer.wait()
        said = tracer.stderr.read()
    finally:
        if tracer.poll() is None:
            tracer.kill()
            tracer.wait()
    expect(status == 0, f"ends with 0 (status {status}): {said!r}")
    expect(os.listdir(folder) == [], f"nothing is written in the folder swapped in: "
                                     f"{os.listdir(folder)}")
    expect(sorted(os.listdir(judged)) == ["keywarden.conf"],
           f"the setting is in the folder judged: {os.listdir(judged)}")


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
CASES += [("terminal: 20 characters outside the BMP",
           functools.partial(length_at_terminal, count=20, written=True)),
          ("terminal: 21 characters outside the BMP",
           functools.partial(length_at_terminal, count=21, written=False))]
CASES += [("pipe: a link at the place", functools.partial(link_followed, on_terminal=False)),
          ("terminal: a link at the place", functools.partial(link_followed, on_terminal=True))]
CASES += [(f"{where}: a {kind} at the place",
           functools.partial(not_a_file, kind=kind, on_terminal=where == "terminal"))
          for kind in ("directory", "FIFO", "link to a directory", "link to a FIFO")
          for where in ("pipe", "terminal")]
CASES += [(f"pipe: a second entry {name}",
           functools.partial(second_entry_not_the_same, second=second))
          for name, second in (("longer, beginning with the first", PASSWORD + b"x"),
                               ("shorter, the first's beginning", PASSWORD[:-1]),
                               ("with a blank after it", PASSWORD + b" "))]
CASES += [("pipe: missing folders made 0700", parents_made_private),
          ("pipe: configuration folder 0777 refused",
           functools.partial(config_folder_open_to_others, mode=0o777)),
          ("pipe: configuration folder 1777 refused",
           functools.partial(config_folder_open_to_others, mode=0o1777)),
          ("pipe: a link at keywarden of another user's", foreign_link_at_folder),
          ("pipe: a short write without unnamed files", short_write_named),
          ("pipe: the folder swapped while it writes", folder_swapped_while_writing)]
CASES += [("pipe: a link to nothing at the place",
           functools.partial(odd_place, shape="link to nothing")),
          ("pipe: a file where the folder goes", functools.partial(odd_place, shape="file"))]
CASES += [("pipe: folder 0755 made 0700", functools.partial(folder_mode, mode=0o755, made=0o700)),
          ("pipe: folder 0500 stays 0500", functools.partial(folder_mode, mode=0o500,
                                                             made=0o500)),
          ("pipe: folder 0777 refused", functools.partial(folder_mode, mode=0o777, made=None)),
          ("pipe: folder 0770 refused", functools.partial(folder_mode, mode=0o770, made=None)),
          ("pipe: another user's folder", foreign_folder),
          ("pipe: read-only folder", read_only_folder),
          ("pipe: full file system", full_file_system),
          ("pipe: a short write", short_write),
          ("pipe: HOME not there", functools.partial(unusable_home, home="/nonexistent/home")),
          ("pipe: relative XDG_CONFIG_HOME", relative_config_home),
          ("pipe: folder synced after the rename", functools.partial(folder_synced,
                                                                     existing=True)),
          ("pipe: folder synced after the link", functools.partial(folder_synced,
                                                                   existing=False)),
          ("pipe: SIGKILL at fsync, unnamed file", functools.partial(killed_at_sync,
                                                                     unnamed=True)),
          ("pipe: SIGTERM at fsync, named file", functools.partial(killed_at_sync,
                                                                   unnamed=False))]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    passwd = os.path.abspath(sys.argv[1])
    # Folders the cases make are the user's alone to write, as under the usual umask.
    os.umask(0o022)
    return run_cases(CASES, lambda deadline: Case(passwd, deadline), float(sys.argv[2]),
                     CASE_TIMEOUT, ENDING_MARGIN, Failure, Skip)


if __name__ == "__main__":
    sys.exit(main())
