#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""keywarden-passwd killed at every system call of its writing: the setting is always the old one
or the whole new one, and nothing is left beside it, except where the file system cannot help it.

A first run, traced, lists the system calls the tool makes once it has read both entries. Then,
for each of them, the tool runs again, and strace's fault injection sends it a signal as that call
begins: SIGKILL, which nothing can catch, and SIGTERM, which the tool holds back while it writes.
What then lies in the keywarden folder is judged, and every step's outcome printed.

The one place left: SIGKILL after a replacing file has taken a name of its own and before the
rename that puts it in place has been made. Linux gives an unnamed file a name only by linkat,
which cannot replace a file, so the new file is named keywarden.conf.XXXXXX first and renamed
over the old one (QSaveFile closes it in between); a kill at the close or the rename leaves the
old setting in place and the new file beside it. A new setting takes its own name at once, and
no step leaves anything. (On a file system without unnamed files, the new file has its own name
from its making to the rename, and a kill anywhere in between leaves it.) A SIGTERM is held back and never leaves anything; one that comes as the
process ends finds nothing left to end.

usage: test_passwd_kill_steps.py KEYWARDEN_PASSWD
"""

import concurrent.futures
import ctypes
import ctypes.util
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

PASSWORD = b"Tern-7/kite q"
TWICE = PASSWORD + b"\n" + PASSWORD + b"\n"
OLD = b"[General]\nAccessPassword=\"old\"\n"
RUN_TIMEOUT = 60  # one run of the tool; none is near it, so only a hung run meets it
CALL = re.compile(r"^\d+\s+([a-z0-9_]+)\(")


def digest_accepts(content):
    match = re.search(rb'^AccessPassword="(\$argon2id\$[^"]+)"$', content, re.MULTILINE)
    if not match:
        return False
    library = ctypes.CDLL(ctypes.util.find_library("sodium"))
    library.sodium_init()
    verify = library.crypto_pwhash_str_verify
    verify.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulonglong]
    return verify(match.group(1), PASSWORD, len(PASSWORD)) == 0


class Case:
    """A home of its own, with or without a setting to replace."""

    def __init__(self, replacing):
        self.folder = tempfile.mkdtemp(prefix="keywarden-kill-")
        self.config = os.path.join(self.folder, "config")
        self.keywarden = os.path.join(self.config, "keywarden")
        self.setting = os.path.join(self.keywarden, "keywarden.conf")
        os.makedirs(self.keywarden, mode=0o700)
        os.chmod(self.config, 0o755)
        if replacing:
            with open(self.setting, "wb") as f:
                f.write(OLD)

    def run(self, passwd, strace_args):
        env = {"PATH": "/usr/bin:/bin", "HOME": self.folder, "XDG_CONFIG_HOME": self.config,
               "LANG": "C.UTF-8", "ASAN_OPTIONS": "detect_leaks=0"}
        return subprocess.run(["strace", "-f", "-qq", *strace_args, passwd], input=TWICE,
                              env=env, cwd=self.folder, capture_output=True,
                              timeout=RUN_TIMEOUT)

    def outcome(self):
        """"old", "new", or what is wrong, with anything found beside the setting."""
        entries = sorted(os.listdir(self.keywarden))
        extra = [e for e in entries if e != "keywarden.conf"]
        try:
            with open(self.setting, "rb") as f:
                content = f.read()
        except FileNotFoundError:
            content = None
        if content is None:
            kind = "none"
        elif content == OLD:
            kind = "old"
        elif digest_accepts(content):
            kind = "new"
        else:
            kind = f"broken {content!r}"
        return kind, extra

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def writing_steps(passwd, replacing):
    """The system calls after the last read of standard input, each as (name, how many calls of
    that name the run has made up to it and with it, whether a SIGKILL there may leave the new
    file under its own name: from the call after the one that named it up to the rename)."""
    case = Case(replacing)
    try:
        trace = os.path.join(case.folder, "trace")
        done = case.run(passwd, ["-o", trace])
        if done.returncode != 0:
            raise SystemExit(f"FAIL: the traced run ended with {done.returncode}: "
                             f"{done.stderr!r}")
        with open(trace) as f:
            lines = [line for line in f.read().splitlines() if CALL.match(line)]
    finally:
        case.remove()
    calls = [CALL.match(line).group(1) for line in lines]
    reads = [n for n, line in enumerate(lines) if line.split(None, 1)[1].startswith("read(0,")]
    if not reads:
        raise SystemExit("FAIL: the traced run read no standard input")
    # Named by linkat from an unnamed file; or, where the file system has none, made under that
    # name, from which on a kill leaves it.
    named = [n for n, line in enumerate(lines)
             if re.search(r'linkat\(.*[/"]keywarden\.conf\.[A-Za-z0-9]{6}", .*\) = 0$', line)
             or re.search(r'openat\(.*[/"]keywarden\.conf\.[A-Za-z0-9]{6}", .*O_CREAT.*\) = \d+$',
                          line)]
    renamed = [n for n, line in enumerate(lines) if re.match(r"\d+\s+rename(at2?)?\(.*keywarden\.conf", line)]
    window = range(named[0] + 1, renamed[0] + 1) if named and renamed else range(0)
    if replacing and not window:
        raise SystemExit(f"FAIL: a replacing run names its file and renames it: {lines[-40:]}")
    return [(calls[n], calls[:n + 1].count(calls[n]), n in window)
            for n in range(reads[-1] + 1, len(calls))]


def signalled_at(passwd, replacing, step, signal_name):
    name, nth, _ = step
    case = Case(replacing)
    try:
        done = case.run(passwd, ["-o", "/dev/null",
                                 "-e", f"inject={name}:signal={signal_name}:when={nth}"])
        return done.returncode, case.outcome()
    finally:
        case.remove()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    if not shutil.which("strace"):
        sys.exit("FAIL: strace is not installed (scripts/install-deps.sh installs it)")
    passwd = os.path.abspath(sys.argv[1])
    os.umask(0o022)
    failures = []
    for replacing in (True, False):
        steps = writing_steps(passwd, replacing)
        what = "replacing a setting" if replacing else "a new setting"
        print(f"{what}: {len(steps)} system calls after the entries", flush=True)
        runs = [(step, signal_name) for step in steps for signal_name in ("KILL", "TERM")]
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(
                lambda run: signalled_at(passwd, replacing, run[0], run[1]), runs))
        for n, ((step, signal_name), (status, (kind, extra))) in enumerate(zip(runs, results)):
            name, nth, in_window = step
            number = getattr(signal, f"SIG{signal_name}")
            said = f"{what}, SIG{signal_name} at step {n // 2 + 1} ({name} #{nth}): " \
                   f"status {status}, setting {kind}" + (f", left {extra}" if extra else "")
            print(said, flush=True)
            wrong = []
            ended_first = signal_name == "TERM" and name == "exit_group" and status == 0
            if status not in (-number, 128 + number) and not ended_first:
                wrong.append("not ended by the signal")
            if not (kind == "new" or kind == ("old" if replacing else "none")):
                wrong.append("the setting is neither the old one nor the whole new one")
            allowed = signal_name == "KILL" and in_window
            if extra and not (allowed and len(extra) == 1
                              and re.fullmatch(r"keywarden\.conf\.[A-Za-z0-9]{6}", extra[0])):
                wrong.append(f"left {extra}")
            if wrong:
                failures.append(f"{said}: {', '.join(wrong)}")
    for failure in failures:
        print(f"FAIL: {failure}")
    print("PASS" if not failures else f"FAIL: {len(failures)} steps")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
