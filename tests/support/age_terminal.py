# SPDX-License-Identifier: MIT
"""Debian's `age` with a passphrase, driven on a pseudo-terminal of our own: it reads a
passphrase only from its controlling terminal, never from standard input.

seal(plain, sealed, passphrase, armor=False) runs `age -p` (twice the passphrase) and open_sealed
(sealed, passphrase) runs `age -d`, giving back its status, the plain bytes it wrote and what its
terminal showed. Each waits for the prompt before typing and for age to end, within a deadline;
age is killed and the terminal closed on every way out.
"""

import fcntl
import os
import select
import shutil
import subprocess
import tempfile
import termios
import time

TIMEOUT = 60.0  # scrypt at 2^18 on a loaded machine; a hang shows as this
SEAL_PROMPTS = [b"Enter passphrase", b"Confirm passphrase"]
OPEN_PROMPTS = [b"Enter passphrase"]


class AgeFailure(Exception):
    """age did not get as far as the caller asked, or not in time; the message says how."""


def _own_terminal():
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def age_program():
    age = shutil.which("age")
    if not age:
        raise AgeFailure("age is not installed (scripts/install-deps.sh installs it)")
    return age


def run_on_terminal(argv, answers, timeout=TIMEOUT, env=None, cwd=None):
    """Runs argv with a new pseudo-terminal as its controlling terminal, standard input and
    standard error, typing each answer once the matching prompt shows after the one before;
    (status, terminal text)."""
    master, slave = os.openpty()
    seen = b""
    deadline = time.monotonic() + timeout
    child = None
    try:
        child = subprocess.Popen(argv, stdin=slave, stdout=subprocess.DEVNULL, stderr=slave,
                                 preexec_fn=_own_terminal, env=env, cwd=cwd)
        os.close(slave)
        slave = None

        def read(wait):
            nonlocal seen
            if select.select([master], [], [], wait)[0]:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the terminal is gone with its last other user
                    return False
                seen += chunk
                return bool(chunk)
            return False

        for prompt, answer in answers:
            shown = len(seen)
            while prompt not in seen[shown:]:
                if time.monotonic() > deadline:
                    raise AgeFailure(f"gave up waiting for {prompt!r}; the terminal shows "
                                     f"{seen!r}")
                if child.poll() is not None and not read(0.1):
                    raise AgeFailure(f"{argv[0]} ended with {child.returncode} before "
                                     f"{prompt!r}; the terminal shows {seen!r}")
                read(0.05)
            os.write(master, answer)
        while child.poll() is None:
            if time.monotonic() > deadline:
                raise AgeFailure(f"gave up waiting for {argv[0]} to end; the terminal shows "
                                 f"{seen!r}")
            read(0.05)
        while read(0.05):
            pass
        return child.returncode, seen
    finally:
        if child is not None and child.poll() is None:
            child.kill()
            child.wait()
        if slave is not None:
            os.close(slave)
        os.close(master)


def seal(plain, sealed, passphrase, armor=False):
    """Seals the file `plain` into `sealed` with `age -p` (`-a` for armor)."""
    argv = [age_program(), "-p", *(["-a"] if armor else []), "-o", sealed, plain]
    status, seen = run_on_terminal(argv, [(p, passphrase + b"\n") for p in SEAL_PROMPTS])
    if status != 0:
        raise AgeFailure(f"age -p ended with {status}: {seen!r}")


def open_sealed(sealed, passphrase):
    """`age -d` of `sealed` with the passphrase: (status, the plain bytes, terminal text)."""
    with tempfile.TemporaryDirectory(prefix="keywarden-age-") as folder:
        plain = os.path.join(folder, "plain")
        status, seen = run_on_terminal([age_program(), "-d", "-o", plain, sealed],
                                       [(p, passphrase + b"\n") for p in OPEN_PROMPTS])
        # age makes its output file at the first byte it writes: none for an empty note.
        content = b"" if status == 0 else None
        if os.path.exists(plain):
            with open(plain, "rb") as f:
                content = f.read()
        return status, content, seen

