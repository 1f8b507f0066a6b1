#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Sealed notes between the program's reader and sealer and Debian's age, both ways: what
`age -p` and `age -a -p` write opens in the reader, and what the sealer writes, binary or
armored, opens with `age -d`, each giving back the very bytes sealed. age reads passphrases from
a terminal only, so it runs on a pseudo-terminal of the test's own, where the test answers its
prompts. A wrong passphrase is refused both ways.

usage: test_age_interop.py SEALED_NOTE_TOOL AGE TIME_LIMIT
"""

import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PASSPHRASES = {"ascii": "Lantern8Saga", "non-ASCII": "Grüße — пароль €",
               "20 characters": "abcdefghij0123456789"}
SIZES = {"0 B": 0, "1 B": 1, "64 KiB": 65536, "64 KiB + 1": 65537, "3 MiB + 5": 3 * 2**20 + 5}


class Failure(Exception):
    pass


def plain_of(size):
    # Windows-1252 notes with CR LF, and every byte value, repeated to the size.
    unit = b"Zephon's notes \x80\x93\x94\r\n" + bytes(range(256))
    return (unit * (size // len(unit) + 1))[:size]


def age_on_terminal(age, arguments, answers, deadline):
    """Runs age with its controlling terminal a pseudo-terminal; each time it has written a
    prompt (text ending in ": "), the next answer is typed. Returns (status, terminal output)."""
    pid, terminal = pty.fork()
    if pid == 0:
        try:
            os.execv(age, [age] + arguments)
        finally:
            os._exit(127)
    said, pending = b"", list(answers)
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"age {' '.join(arguments)} did not end in time; it said {said!r}")
            ready, _, _ = select.select([terminal], [], [], min(left, 1.0))
            if not ready:
                continue
            try:
                chunk = os.read(terminal, 4096)
            except OSError:  # the terminal closes when age ends
                break
            if not chunk:
                break
            said += chunk
            if pending and said.rstrip().endswith(b":"):
                os.write(terminal, pending.pop(0).encode() + b"\r")
                said += b"\n"
        _, status = os.waitpid(pid, 0)
        pid = 0
        return os.waitstatus_to_exitcode(status), said.decode(errors="replace")
    finally:
        if pid:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        os.close(terminal)


def tool(tool_path, arguments, data, passphrase, deadline):
    return subprocess.run([tool_path] + arguments, input=data, capture_output=True,
                          env=dict(os.environ, SEALED_NOTE_PASSPHRASE=passphrase),
                          timeout=max(1.0, deadline - time.monotonic()))


def check_case(tool_path, age, folder, passphrase, size, armored, work_factor, deadline):
    plain = plain_of(size)
    plain_path = os.path.join(folder, "plain")
    with open(plain_path, "wb") as out:
        out.write(plain)

    # age seals, the reader opens.
    sealed_path = os.path.join(folder, "by-age.age")
    status, said = age_on_terminal(age, ["-p"] + (["-a"] if armored else []) +
                                   ["-o", sealed_path, plain_path],
                                   [passphrase, passphrase], deadline)
    if status != 0:
        raise Failure(f"age -p ended with {status}: {said}")
    with open(sealed_path, "rb") as sealed:
        by_age = sealed.read()
    if armored != by_age.startswith(b"-----BEGIN AGE ENCRYPTED FILE-----"):
        raise Failure("age did not write the form asked for")
    opened = tool(tool_path, ["open"], by_age, passphrase, deadline)
    if opened.returncode != 0 or opened.stdout != plain:
        raise Failure(f"the reader did not give back what age sealed: status "
                      f"{opened.returncode}, {len(opened.stdout)} of {len(plain)} bytes, "
                      f"{opened.stderr.decode()}")
    wrong = tool(tool_path, ["open"], by_age, passphrase + "x", deadline)
    if wrong.returncode != 1 or wrong.stdout or b"another password" not in wrong.stderr:
        raise Failure(f"the reader took a wrong passphrase: {wrong.stderr.decode()}")

    # The sealer seals, age opens.
    sealed = tool(tool_path, ["seal", str(work_factor), "armored" if armored else "binary"], plain,
                  passphrase, deadline)
    if sealed.returncode != 0:
        raise Failure(f"the sealer failed: {sealed.stderr.decode()}")
    ours_path = os.path.join(folder, "ours.age")
    with open(ours_path, "wb") as out:
        out.write(sealed.stdout)
    opened_path = os.path.join(folder, "opened")
    status, said = age_on_terminal(age, ["-d", "-o", opened_path, ours_path], [passphrase],
                                   deadline)
    if status != 0:
        raise Failure(f"age -d did not open what the sealer wrote ({status}): {said}")
    # age makes its output file at its first write: an empty note leaves none.
    if os.path.exists(opened_path) or plain:
        with open(opened_path, "rb") as result:
            if result.read() != plain:
                raise Failure("age -d gave back other bytes than those sealed")
        os.remove(opened_path)
    status, said = age_on_terminal(age, ["-d", "-o", opened_path, ours_path],
                                   [passphrase + "x"], deadline)
    if status == 0:
        raise Failure("age -d opened what the sealer wrote with a wrong passphrase")


def main():
    tool_path, age, limit = sys.argv[1], sys.argv[2], float(sys.argv[3])
    if not shutil.which(age):
        print(f"FAIL age_interop: {age} is not there (the test needs Debian's age package)")
        return 1
    deadline = time.monotonic() + limit - 10
    failures = 0
    cases = [(p, s, a) for p in PASSPHRASES for s in SIZES for a in (False, True)
             if p == "ascii" or s == "1 B"]
    for passphrase_name, size_name, armored in cases:
        name = f"{passphrase_name}, {size_name}, {'armored' if armored else 'binary'}"
        folder = tempfile.mkdtemp(prefix="age-interop-")
        try:
            # age -p always writes 18; the sealer writes it once, and its cheapest otherwise.
            work_factor = 18 if (passphrase_name, size_name) == ("ascii", "1 B") else 10
            check_case(tool_path, age, folder, PASSPHRASES[passphrase_name],
                       SIZES[size_name], armored, work_factor, deadline)
            print(f"PASS {name}")
        except (Failure, subprocess.TimeoutExpired) as failure:
            print(f"FAIL {name}: {failure}")
            failures += 1
        finally:
            shutil.rmtree(folder)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
