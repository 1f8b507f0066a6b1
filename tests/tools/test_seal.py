#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""keywarden-seal against Debian's age, behind a pipe and at a pseudo-terminal of its own.

What it seals opens with `age -d` (binary and armored, across age's 64 KiB pieces), and what
`age -p` seals opens with its --open and --reseal. The password must be the one the access
password setting accepts; another one, two entries that differ, the delivered setting and a
note that is sealed already are refused with the reason and leave nothing. An existing file is
replaced only after a yes at a terminal. A re-sealed note opens with the new password only. A
digest weaker than the seal is warned of, one as strong is not. A kill while the new file is
synced leaves the old one and nothing beside it.

usage: test_seal.py KEYWARDEN_SEAL TIME_LIMIT

Each case runs in a fresh folder (the home, the configuration folder and the notes in it), and
is removed after it, also when it fails; the cases stop at TIME_LIMIT less a margin, saying
which were left out.
"""

import ctypes
import ctypes.util
import functools
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from age_terminal import AgeFailure, open_sealed, run_on_terminal, seal  # noqa: E402
from case_table import run_cases  # noqa: E402

CASE_TIMEOUT = 60  # two or three scrypt runs at 2^18 under the sanitizers on a busy machine
ENDING_MARGIN = 10
PASSWORD = b"Tern-7/kite q"
OTHER = b"Gull 9 marram"
FIRST_PROMPT = b"Access password: "
AGAIN_PROMPT = b"The same password again: "
OLD_PROMPT = b"The password the note is sealed with: "
OPEN_PROMPT = b"Password: "
QUESTION = b"replace it? [y/N] "
ARMOR_START = b"-----BEGIN AGE ENCRYPTED FILE-----\n"
BINARY_START = b"age-encryption.org/v1\n"
WEAKER = b"costs a guess less than the seal"
# The Argon2id costs keywarden-passwd writes: passes, bytes; and the least that libsodium takes.
STRONG_COSTS = (5, 256 << 20)
WEAK_COSTS = (1, 8192)


class Failure(Exception):
    pass


def expect(good, message):
    if not good:
        raise Failure(message)


def note_of(size):
    """Notes as keywarden shows them: Windows-1252 text with CR LF line ends."""
    line = "Café, naïve – £5 ½ ".encode("cp1252") + b"\r\n"
    return (line * (size // len(line) + 1))[:size]


def digest(password, costs):
    sodium = ctypes.CDLL(ctypes.util.find_library("sodium"))
    expect(sodium.sodium_init() >= 0, "libsodium cannot be initialised")
    out = ctypes.create_string_buffer(128)
    sodium.crypto_pwhash_str.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulonglong,
                                         ctypes.c_ulonglong, ctypes.c_size_t]
    expect(sodium.crypto_pwhash_str(out, password, len(password), *costs) == 0,
           "crypto_pwhash_str failed")
    return out.value


class Case:
    def __init__(self, tool, deadline):
        self.tool = tool
        self.deadline = deadline
        self.folder = tempfile.mkdtemp(prefix="keywarden-seal-")
        self.config = os.path.join(self.folder, "config")
        self.env = {"PATH": "/usr/bin:/bin", "HOME": self.folder, "XDG_CONFIG_HOME": self.config,
                    "XDG_CONFIG_DIRS": os.path.join(self.folder, "system"), "LANG": "C.UTF-8",
                    "TERM": "dumb"}

    def path(self, name):
        return os.path.join(self.folder, name)

    def set_password(self, password, costs=WEAK_COSTS):
        folder = os.path.join(self.config, "keywarden")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        with open(os.path.join(folder, "keywarden.conf"), "wb") as f:
            f.write(b'[General]\nAccessPassword="' + digest(password, costs) + b'"\n')

    def write(self, name, content):
        with open(self.path(name), "wb") as f:
            f.write(content)

    def read(self, name):
        try:
            with open(self.path(name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def left(self):
        return max(1, self.deadline - time.monotonic())

    def piped(self, args, data, prefix=()):
        try:
            return subprocess.run([*prefix, self.tool, *args], input=data, env=self.env,
                                  cwd=self.folder, capture_output=True, timeout=self.left())
        except subprocess.TimeoutExpired:
            raise Failure(f"gave up waiting for keywarden-seal {args}") from None

    def on_terminal(self, args, answers):
        return run_on_terminal([self.tool, *args], answers, timeout=self.left(), env=self.env,
                               cwd=self.folder)

    def entries(self):
        return sorted(os.listdir(self.folder))


def twice(password):
    return password + b"\n" + password + b"\n"


def opens_with_age(case, name, password, plain):
    status, content, seen = open_sealed(case.path(name), password)
    expect(status == 0 and content == plain,
           f"age -d opens {name} with the password (status {status}, {len(content or b'')} of "
           f"{len(plain)} bytes alike: {content == plain}; {seen[-300:]!r})")


def refused_by_age(case, name, password):
    status, content, _ = open_sealed(case.path(name), password)
    expect(status != 0 and not content, f"age -d does not open {name} with {password!r}")


# --- sealing -----------------------------------------------------------------------------------

def sealed_from_pipe(case, size, armored):
    case.set_password(PASSWORD)
    plain = note_of(size)
    case.write("notes.txt", plain)
    done = case.piped([*(["--armor"] if armored else []), "notes.txt", "loading.dlc"],
                      twice(PASSWORD))
    expect(done.returncode == 0, f"status 0 (got {done.returncode}: {done.stderr!r})")
    expect(PASSWORD not in done.stdout + done.stderr, "the password is not shown")
    sealed = case.read("loading.dlc")
    expect(sealed is not None, f"{case.path('loading.dlc')} is written")
    expect(sealed.startswith(ARMOR_START if armored else BINARY_START),
           f"the file begins as age's {'armor' if armored else 'binary format'}: "
           f"{sealed[:40]!r}")
    expect(size == 0 or plain[:20] not in sealed, "the note is not in the sealed file in the clear")
    expect(os.stat(case.path("loading.dlc")).st_mode & 0o777 == 0o600, "the file has mode 0600")
    expect(case.read("notes.txt") == plain, "the plain file is left as it was")
    expect(case.entries() == ["config", "loading.dlc", "notes.txt"],
           f"nothing else is left in the folder: {case.entries()}")
    opens_with_age(case, "loading.dlc", PASSWORD, plain)
    refused_by_age(case, "loading.dlc", OTHER)


def sealed_at_terminal(case):
    case.set_password(PASSWORD)
    case.write("notes.txt", note_of(300))
    status, seen = case.on_terminal(["notes.txt", "loading.dlc"],
                                    [(FIRST_PROMPT, PASSWORD + b"\n"),
                                     (AGAIN_PROMPT, PASSWORD + b"\n")])
    expect(status == 0, f"status 0 (got {status}: {seen!r})")
    expect(PASSWORD not in seen and PASSWORD[:4] not in seen,
           f"the password is not echoed: {seen!r}")
    opens_with_age(case, "loading.dlc", PASSWORD, note_of(300))


def refused(case, setting, plain, data, reason):
    """A refusal from a pipe: status 1, the reason named, nothing written."""
    if setting is not None:
        case.set_password(setting)
    case.write("notes.txt", plain)
    done = case.piped(["notes.txt", "loading.dlc"], data)
    expect(done.returncode == 1 and reason in done.stderr,
           f"status 1 and {reason!r} said (got {done.returncode}: {done.stderr!r})")
    expect(done.stderr.count(b"\n") == 1, f"one line: {done.stderr!r}")
    left = (["config"] if setting is not None else []) + ["notes.txt"]
    expect(case.entries() == left, f"nothing was written: {case.entries()}")


REFUSALS = [
    ("another password than the access password", PASSWORD, note_of(100), twice(OTHER),
     b"this is not the access password"),
    ("two entries that differ", PASSWORD, note_of(100), PASSWORD + b"\n" + OTHER + b"\n",
     b"the two passwords differ"),
    ("one entry only", PASSWORD, note_of(100), PASSWORD + b"\n",
     b"the second entry is missing"),
    ("the delivered setting", None, note_of(100), twice(PASSWORD), b"the delivered one"),
    ("a note sealed already", PASSWORD, BINARY_START + b"-> scrypt x 18\n", twice(PASSWORD),
     b"is sealed already"),
]


def existing_from_pipe(case):
    case.set_password(PASSWORD)
    case.write("notes.txt", note_of(100))
    case.write("loading.dlc", b"old\r\n")
    done = case.piped(["notes.txt", "loading.dlc"], twice(PASSWORD))
    expect(done.returncode == 1 and b"only after a yes at a terminal" in done.stderr,
           f"refused without a terminal (got {done.returncode}: {done.stderr!r})")
    expect(case.read("loading.dlc") == b"old\r\n", "the existing file is unchanged")


def existing_at_terminal(case, answer, replaced):
    case.set_password(PASSWORD)
    case.write("notes.txt", note_of(100))
    case.write("loading.dlc", b"old\r\n")
    answers = [(QUESTION, answer)]
    if replaced:
        answers += [(FIRST_PROMPT, PASSWORD + b"\n"), (AGAIN_PROMPT, PASSWORD + b"\n")]
    status, seen = case.on_terminal(["notes.txt", "loading.dlc"], answers)
    expect(case.path("loading.dlc").encode() in seen or b"loading.dlc" in seen,
           f"the question names the file: {seen!r}")
    if replaced:
        expect(status == 0, f"status 0 after a yes (got {status}: {seen!r})")
        opens_with_age(case, "loading.dlc", PASSWORD, note_of(100))
    else:
        expect(status == 1 and b"is kept" in seen and FIRST_PROMPT not in seen,
               f"kept, and no password asked (got {status}: {seen!r})")
        expect(case.read("loading.dlc") == b"old\r\n", "the existing file is unchanged")


def killed_at_sync(case):
    strace = shutil.which("strace")
    if not strace:
        raise Failure("strace is not installed")
    case.set_password(PASSWORD)
    plain = note_of(100)
    case.write("notes.txt", plain)
    case.write("loading.dlc", b"old\r\n")
    # --reseal replaces without a question; the note is sealed by age first.
    seal(case.path("notes.txt"), case.path("loading.dlc"), PASSWORD)
    old = case.read("loading.dlc")
    done = case.piped(["--reseal", "loading.dlc"], PASSWORD + b"\n" + twice(PASSWORD),
                      prefix=(strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                              "-e", "inject=fsync:signal=KILL"))
    expect(done.returncode in (-9, 137), f"ended by SIGKILL at fsync (got {done.returncode}: "
                                         f"{done.stderr!r})")
    expect(case.read("loading.dlc") == old, "the old note is unchanged")
    expect(case.entries() == ["config", "loading.dlc", "notes.txt"],
           f"nothing is left beside it: {case.entries()}")


# --- the digest's costs ------------------------------------------------------------------------

def digest_costs(case, costs, warned):
    case.set_password(PASSWORD, costs)
    case.write("notes.txt", note_of(100))
    done = case.piped(["notes.txt", "loading.dlc"], twice(PASSWORD))
    expect(done.returncode == 0 and (case.read("loading.dlc") or b"").startswith(BINARY_START),
           f"sealed all the same (got {done.returncode}: {done.stderr!r})")
    if warned:
        expect(WEAKER in done.stderr and b"run keywarden-passwd again" in done.stderr,
               f"the weaker digest is told, with the fix: {done.stderr!r}")
    else:
        expect(WEAKER not in done.stderr, f"no warning for a digest as strong: {done.stderr!r}")


# --- sealing again and opening -----------------------------------------------------------------

def resealed(case, armored):
    case.set_password(OTHER)
    plain = note_of(70000)
    case.write("notes.txt", plain)
    seal(case.path("notes.txt"), case.path("loading.dlc"), PASSWORD, armor=armored)
    done = case.piped(["--reseal", "loading.dlc"], PASSWORD + b"\n" + twice(OTHER))
    expect(done.returncode == 0, f"status 0 (got {done.returncode}: {done.stderr!r})")
    opens_with_age(case, "loading.dlc", OTHER, plain)
    refused_by_age(case, "loading.dlc", PASSWORD)


def reseal_refused(case, old, new, reason):
    case.set_password(OTHER)
    case.write("notes.txt", note_of(100))
    seal(case.path("notes.txt"), case.path("loading.dlc"), PASSWORD)
    before = case.read("loading.dlc")
    done = case.piped(["--reseal", "loading.dlc"], old + b"\n" + twice(new))
    expect(done.returncode == 1 and reason in done.stderr,
           f"status 1 and {reason!r} said (got {done.returncode}: {done.stderr!r})")
    expect(case.read("loading.dlc") == before, "the note is unchanged")


def opened(case, armored):
    plain = note_of(65537)
    case.write("notes.txt", plain)
    seal(case.path("notes.txt"), case.path("loading.dlc"), PASSWORD, armor=armored)
    done = case.piped(["--open", "loading.dlc"], PASSWORD + b"\n")
    expect(done.returncode == 0 and done.stdout == plain,
           f"the note on standard output (status {done.returncode}, "
           f"{len(done.stdout)} of {len(plain)} bytes: {done.stderr!r})")
    done = case.piped(["--open", "loading.dlc"], OTHER + b"\n")
    expect(done.returncode == 1 and done.stdout == b"" and b"loading.dlc" in done.stderr,
           f"another password: nothing on standard output, status 1, the file named (got "
           f"{done.returncode}: {done.stderr!r})")


def opened_at_terminal(case):
    case.write("notes.txt", note_of(100))
    seal(case.path("notes.txt"), case.path("loading.dlc"), PASSWORD)
    status, seen = case.on_terminal(["--open", "loading.dlc"], [(OPEN_PROMPT, PASSWORD + b"\n")])
    expect(status == 0 and PASSWORD not in seen, f"status 0, nothing echoed ({status}: {seen!r})")


# --- the command line --------------------------------------------------------------------------

def command_line(case, args, status, out):
    done = case.piped(args, b"")
    expect(done.returncode == status, f"status {status} (got {done.returncode}: {done.stderr!r})")
    if status == 0:
        expect(re.match(out, done.stdout), f"standard output {out!r}: {done.stdout[:200]!r}")
    else:
        expect(done.stdout == b"" and done.stderr.startswith(b"keywarden-seal: ")
               and done.stderr.count(b"\n") == 1, f"one line on standard error: {done.stderr!r}")


COMMAND_LINES = [
    (["--help"], 0, rb"Usage: keywarden-seal \[--armor\] PLAIN SEALED\n"),
    (["--version"], 0, rb"keywarden-seal \d+(\.\d+)*\n$"),
    ([], 64, None),
    (["notes.txt"], 64, None),
    (["a", "b", "c"], 64, None),
    (["--reseal"], 64, None),
    (["--open", "a", "b"], 64, None),
    (["--open", "--reseal", "a"], 64, None),
    (["--open", "--armor", "a"], 64, None),
    (["--bogus", "a", "b"], 64, None),
    (["--help", "a"], 64, None),
]


CASES = [(f"pipe: {size} bytes{', armored' if armored else ''} sealed, age -d opens it",
          functools.partial(sealed_from_pipe, size=size, armored=armored))
         for size, armored in ((0, False), (300, True), (65536, False), (65537, True))]
CASES += [("terminal: sealed, nothing echoed, age -d opens it", sealed_at_terminal)]
CASES += [(f"pipe: refused, {name}",
           functools.partial(refused, setting=s, plain=p, data=d, reason=r))
          for name, s, p, d, r in REFUSALS]
CASES += [("pipe: an existing file is kept", existing_from_pipe)]
CASES += [(f"terminal: an existing file, answer {answer!r}",
           functools.partial(existing_at_terminal, answer=answer, replaced=replaced))
          for answer, replaced in ((b"y\n", True), (b"\n", False), (b"no\n", False))]
CASES += [("pipe: SIGKILL at fsync leaves the old note", killed_at_sync)]
CASES += [("digest weaker than the seal: warned",
           functools.partial(digest_costs, costs=WEAK_COSTS, warned=True)),
          ("digest at keywarden-passwd's earlier costs (64 MiB, 2 passes): warned",
           functools.partial(digest_costs, costs=(2, 64 << 20), warned=True)),
          ("digest with the memory but one pass less: warned",
           functools.partial(digest_costs, costs=(STRONG_COSTS[0] - 1, STRONG_COSTS[1]),
                             warned=True)),
          ("digest as costly as keywarden-passwd writes it: no warning",
           functools.partial(digest_costs, costs=STRONG_COSTS, warned=False))]
CASES += [(f"pipe: resealed from age -p{' -a' if armored else ''}, opens with the new only",
           functools.partial(resealed, armored=armored)) for armored in (False, True)]
CASES += [("pipe: reseal with a wrong old password",
           functools.partial(reseal_refused, old=OTHER, new=OTHER,
                             reason=b"another password")),
          ("pipe: reseal with a new one that is not the access password",
           functools.partial(reseal_refused, old=PASSWORD, new=PASSWORD,
                             reason=b"this is not the access password"))]
CASES += [(f"pipe: --open of age -p{' -a' if armored else ''}'s note",
           functools.partial(opened, armored=armored)) for armored in (False, True)]
CASES += [("terminal: --open, nothing echoed", opened_at_terminal)]
CASES += [(f"command line {args!r}: status {status}",
           functools.partial(command_line, args=args, status=status, out=out))
          for args, status, out in COMMAND_LINES]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    tool = os.path.abspath(sys.argv[1])
    return run_cases(CASES, lambda deadline: Case(tool, deadline), float(sys.argv[2]),
                     CASE_TIMEOUT, ENDING_MARGIN, (Failure, AgeFailure))


if __name__ == "__main__":
    sys.exit(main())
