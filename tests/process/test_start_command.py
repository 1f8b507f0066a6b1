#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The start command, scripts/run.sh, on a first run and after: a copy of it in a folder of its
own, with stand-ins for the package script, cmake and the two programs that write down how they
were called. It asks for the run and build packages only and builds only the two programs; with
no setting of the user's own, at a terminal it offers keywarden-passwd before it starts the
program, and without one it says in one line how to set one; the program starts in the folder
the command was started from.

usage: test_start_command.py RUN_SH
"""

import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time

TIMEOUT = 30.0
OFFER = b"Set one now? [Y/n] "
STAND_IN = """#!/bin/sh
echo "{name} $* (in $(pwd))" >> "$START_LOG"
"""


class Failure(Exception):
    pass


class Tree:
    def __init__(self, run_sh):
        self.root = tempfile.mkdtemp(prefix="keywarden-start-")
        for folder in ("scripts", "build", "bin", "examples", "home"):
            os.mkdir(os.path.join(self.root, folder))
        shutil.copy(run_sh, os.path.join(self.root, "scripts", "run.sh"))
        self.log = os.path.join(self.root, "calls.log")
        for path, name in (("scripts/install-deps.sh", "install-deps"), ("bin/cmake", "cmake"),
                           ("build/keywarden", "keywarden"),
                           ("build/keywarden-passwd", "keywarden-passwd")):
            full = os.path.join(self.root, path)
            with open(full, "w") as f:
                f.write(STAND_IN.format(name=name))
            os.chmod(full, 0o755)
        self.setting = os.path.join(self.root, "home", ".config", "keywarden", "keywarden.conf")

    def env(self, display=True):
        env = {"PATH": os.path.join(self.root, "bin") + ":/usr/bin:/bin",
               "HOME": os.path.join(self.root, "home"), "START_LOG": self.log, "LANG": "C.UTF-8"}
        if display:
            env["DISPLAY"] = ":99"
        return env

    def with_setting(self, setting=None):
        setting = setting or self.setting
        os.makedirs(os.path.dirname(setting))
        open(setting, "w").close()

    def calls(self):
        with open(self.log) as f:
            return f.read().splitlines()

    def piped(self, env):
        return subprocess.run(["bash", "../scripts/run.sh"], cwd=os.path.join(self.root, "examples"),
                              env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=TIMEOUT)

    def at_terminal(self, env, answer):
        """Runs the command at a pseudo-terminal; gives the answer to the offer, if it comes."""
        pid, master = pty.fork()
        if pid == 0:
            os.chdir(os.path.join(self.root, "examples"))
            os.execve("/bin/bash", ["bash", "../scripts/run.sh"], env)
        seen = b""
        answered = False
        deadline = time.monotonic() + TIMEOUT
        try:
            while True:
                if time.monotonic() > deadline:
                    raise Failure(f"the start command did not end; it showed {seen!r}")
                if select.select([master], [], [], 0.1)[0]:
                    try:
                        chunk = os.read(master, 1024)
                    except OSError:
                        chunk = b""
                    if not chunk:
                        break
                    seen += chunk
                if OFFER in seen and not answered:
                    os.write(master, answer)
                    answered = True
            _, status = os.waitpid(pid, 0)
        finally:
            os.close(master)
        return os.waitstatus_to_exitcode(status), seen.decode(errors="replace")

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def expect(good, message):
    if not good:
        raise Failure(message)


def started(tree):
    examples = os.path.join(tree.root, "examples")
    return f"keywarden  (in {examples})"


def check_build(tree):
    calls = tree.calls()
    expect(calls[0].startswith("install-deps build "), f"packages of the build part: {calls[0]}")
    configure = next((c for c in calls if c.startswith("cmake -S")), "")
    expect("-DBUILD_TESTING=OFF" in configure, f"the tests are not configured: {configure}")
    build = next((c for c in calls if c.startswith("cmake --build")), "")
    expect(build.split(" (in")[0].endswith("--target keywarden keywarden-passwd"),
           f"only the two programs are built: {build}")


def case_first_run_at_terminal_yes(tree):
    status, shown = tree.at_terminal(tree.env(), b"\n")
    expect(status == 0, f"ends as the program does (got {status}): {shown}")
    check_build(tree)
    calls = [c for c in tree.calls() if not c.startswith(("install-deps", "cmake"))]
    expect(calls == ["keywarden-passwd  (in " + os.path.join(tree.root, "examples") + ")",
                     started(tree)],
           f"keywarden-passwd, then the program in the current folder: {calls}")


def case_first_run_at_terminal_no(tree):
    status, shown = tree.at_terminal(tree.env(), b"n\n")
    expect(status == 0, f"ends as the program does (got {status})")
    calls = [c for c in tree.calls() if not c.startswith(("install-deps", "cmake"))]
    expect(calls == [started(tree)], f"only the program starts: {calls}")
    expect(OFFER.decode() in shown, f"it offers to set one: {shown!r}")
    expect("keywarden-passwd" in shown.split(OFFER.decode())[1],
           f"it says how to set one later: {shown!r}")


def case_first_run_without_terminal(tree):
    done = tree.piped(tree.env())
    expect(done.returncode == 0, f"ends as the program does (got {done.returncode})")
    lines = [line for line in done.stderr.splitlines() if "access password" in line]
    expect(len(lines) == 1 and "keywarden-passwd" in lines[0],
           f"one line says how to set one: {done.stderr!r}")
    calls = [c for c in tree.calls() if not c.startswith(("install-deps", "cmake"))]
    expect(calls == [started(tree)], f"only the program starts: {calls}")


def case_setting_there(tree):
    tree.with_setting()
    status, shown = tree.at_terminal(tree.env(), b"\n")
    expect("Set one now" not in shown and "access password" not in shown,
           f"no offer and no word about the setting: {shown!r}")
    calls = [c for c in tree.calls() if not c.startswith(("install-deps", "cmake"))]
    expect(calls == [started(tree)], f"only the program starts: {calls}")


def offered(tree, env):
    """Whether the command, at a terminal, offers to set a password; the program starts
    either way."""
    status, shown = tree.at_terminal(env, b"n\n")
    calls = [c for c in tree.calls() if not c.startswith(("install-deps", "cmake"))]
    expect(calls == [started(tree)], f"the program starts: {calls}")
    return "Set one now" in shown


def case_setting_in_config_home(tree):
    # The user's setting where XDG_CONFIG_HOME says, none in ~/.config: no offer.
    config_home = os.path.join(tree.root, "elsewhere")
    tree.with_setting(os.path.join(config_home, "keywarden", "keywarden.conf"))
    expect(not offered(tree, dict(tree.env(), XDG_CONFIG_HOME=config_home)),
           "it offers to set a password though the setting is in XDG_CONFIG_HOME")


def case_setting_beside_config_home(tree):
    # A setting in ~/.config does not count where XDG_CONFIG_HOME names another folder.
    tree.with_setting()
    config_home = os.path.join(tree.root, "elsewhere")
    expect(offered(tree, dict(tree.env(), XDG_CONFIG_HOME=config_home)),
           "no offer though XDG_CONFIG_HOME holds no setting")


def case_relative_config_home(tree):
    # A relative XDG_CONFIG_HOME is ignored: the setting in ~/.config counts, one under the
    # relative name in the current folder does not.
    tree.with_setting(os.path.join(tree.root, "examples", "rel", "keywarden", "keywarden.conf"))
    expect(offered(tree, dict(tree.env(), XDG_CONFIG_HOME="rel")),
           "no offer, though the only setting is under a relative XDG_CONFIG_HOME")


def case_no_display(tree):
    status, shown = tree.at_terminal(tree.env(display=False), b"\n")
    expect("Set one now" not in shown, f"no offer before the program says it has no display: "
                                       f"{shown!r}")
    calls = [c for c in tree.calls() if not c.startswith(("install-deps", "cmake"))]
    expect(calls == [started(tree)], f"the program starts, to say so itself: {calls}")


CASES = [case_first_run_at_terminal_yes, case_first_run_at_terminal_no,
         case_first_run_without_terminal, case_setting_there, case_setting_in_config_home,
         case_setting_beside_config_home, case_relative_config_home, case_no_display]


def main():
    run_sh = os.path.abspath(sys.argv[1])
    failed = 0
    for case in CASES:
        tree = Tree(run_sh)
        try:
            case(tree)
            print(f"ok: {case.__name__}")
        except Failure as failure:
            print(f"FAIL: {case.__name__}: {failure}")
            failed += 1
        finally:
            tree.remove()
    print("PASS" if not failed else f"FAIL: {failed} of {len(CASES)} cases")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
