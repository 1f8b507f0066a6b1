#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the real program for a whole session under strace in a fresh home and current folder
(a refused entry, an accepted one, an edit of the notes, Close, Exit) and checks that it opens
no file for writing and creates, renames or removes nothing in the session's folders, except
what the toolkit keeps in its cache folder, and that it prints nothing.

The cases: an X11 session that gives a runtime folder, and an X11 and a Wayland session that
give none (XDG_RUNTIME_DIR unset, as in a bare X session or after su; the Wayland socket given
by an absolute WAYLAND_DISPLAY), where TMPDIR names an empty folder that must stay empty; and
X11 sessions whose XDG_RUNTIME_DIR names a folder that does not exist, one that others can
read, a file, or a link to a folder, none of which the toolkit takes.

usage: session_writes_nothing.py CASE PROGRAM KEYWARDEN_PASSWD OUTPUT_DIR
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from places import (ACCESS_EXIT, ACCESS_OK, ACCESS_PASSWORD_BOX, ACCESS_TITLE,  # noqa: E402
                    ACCESS_TRIES, INFO_CLOSE, INFO_NOTES, INFO_TITLE)
from westonsession import WestonSession  # noqa: E402
from xsession import Failure, Session, require_tools, wait_until, WINDOW_TIMEOUT  # noqa: E402

PASSWORD = "open sesame"
NOTES = b"The notes.\r\nSecond line.\r\n"

TRACED_CALLS = "openat,open,creat,rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat"
WRITE_FLAGS = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC")
CHANGING_CALLS = ("creat", "rename", "renameat", "renameat2", "unlink", "unlinkat", "mkdir",
                  "mkdirat")


def fail(message):
    raise Failure(message)


def calls(log_path):
    """(call, paths, arguments, result, error) for every traced call."""
    pattern = re.compile(r'^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+)(?:\s+(E\w+))?')
    found = []
    with open(log_path, errors="replace") as log:
        for line in log:
            m = pattern.match(line)
            if not m:
                continue
            name, args, result = m.group(1), m.group(2), int(m.group(3))
            # strace -y shows the folder a path is taken in: AT_FDCWD</cwd> or 3</folder>.
            paths = [os.path.join(folder, path) for folder, path in
                     re.findall(r'(?:(?:AT_FDCWD|\d+)<([^>]*)>,\s*)?"((?:[^"\\]|\\.)*)"', args)]
            found.append((name, paths, args, result, m.group(4)))
    return found


def without_runtime_dir(session_type, given=None):
    """session_type, with the program given a TMPDIR of its own and no XDG_RUNTIME_DIR that it
    can take: none, a folder that does not exist ("missing"), one that others can read
    ("not private"), a file ("file"), or a link to a folder of the user's own ("link")."""
    class NoRuntimeDir(session_type):
        def __enter__(self):
            self.tmpdir = os.path.join(self.root, "tmp")
            os.mkdir(self.tmpdir, 0o700)
            self.given_runtime_dir = None
            if given is not None:
                self.given_runtime_dir = os.path.join(self.root, "given-runtime")
            if given == "not private":
                os.mkdir(self.given_runtime_dir)
                os.chmod(self.given_runtime_dir, 0o755)
            elif given == "file":
                with open(self.given_runtime_dir, "w"):
                    pass
                os.chmod(self.given_runtime_dir, 0o700)
            elif given == "link":
                os.mkdir(self.given_runtime_dir + "-folder", 0o700)
                os.symlink(self.given_runtime_dir + "-folder", self.given_runtime_dir)
            return super().__enter__()

        def program_env(self):
            env = super().program_env()
            del env["XDG_RUNTIME_DIR"]
            if self.given_runtime_dir:
                env["XDG_RUNTIME_DIR"] = self.given_runtime_dir
            env["TMPDIR"] = self.tmpdir
            if "WAYLAND_DISPLAY" in env:
                env["WAYLAND_DISPLAY"] = os.path.join(self.runtime_dir, env["WAYLAND_DISPLAY"])
            return env
    return NoRuntimeDir


def weston_at_scale_1(program, passwd, output):
    return without_runtime_dir(WestonSession)(program, passwd, output, scale=1)


# Each case: the session, and how the session is driven.
CASES = {
    "runtime_dir_given": (Session, "x11"),
    "x11_no_runtime_dir": (without_runtime_dir(Session), "x11"),
    "x11_runtime_dir_missing": (without_runtime_dir(Session, "missing"), "x11"),
    "x11_runtime_dir_not_private": (without_runtime_dir(Session, "not private"), "x11"),
    "x11_runtime_dir_file": (without_runtime_dir(Session, "file"), "x11"),
    "x11_runtime_dir_link": (without_runtime_dir(Session, "link"), "x11"),
    "wayland_no_runtime_dir": (weston_at_scale_1, "wayland"),
}


def main():
    case, program, passwd, output = sys.argv[1:5]
    session_type, kind = CASES[case]
    try:
        require_tools("strace")
        with session_type(program, passwd, output) as session:
            session.write_notes(NOTES)
            session.set_access_password(PASSWORD)
            before = snapshot(session.root)
            log_path = os.path.join(session.root, "strace.log")
            session.start_program(
                wrapper=["strace", "-f", "-qq", "-y", "-e", "trace=" + TRACED_CALLS, "-o",
                         log_path])
            try:
                (run_session if kind == "x11" else run_wayland_session)(session)
            finally:
                session.show_program_output()
            printed = session.program_output()
            if printed:
                fail(f"the program printed {printed!r}")
            tmpdir = getattr(session, "tmpdir", None)
            if tmpdir and os.listdir(tmpdir):
                fail(f"the program left {', '.join(sorted(os.listdir(tmpdir)))} in its TMPDIR "
                     f"{tmpdir}")
            report(log_path, session.root, session.home, session.workdir, session.runtime_dir,
                   before)
    except Failure as failure:
        print("FAIL: %s (logs in %s)" % (failure, output), file=sys.stderr)
        return 1
    return 0


def run_session(session):
    access = session.find_window(ACCESS_TITLE)
    tries = session.control_box(access, ACCESS_TRIES)
    session.click(access, ACCESS_PASSWORD_BOX, "the password box")
    session.type_text(access, "wrong")
    untried = session.grab(tries)
    session.click(access, ACCESS_OK, "OK of the access window")
    # The tries line redrawn with a new number shows that the entry has been judged.
    wait_until(lambda: (session.require_running("after one refused entry")
                        or session.grab(tries) != untried),
               "the tries line to change after a refused entry", WINDOW_TIMEOUT)
    if session.visible_windows(INFO_TITLE):
        fail("a wrong entry opened the information window")
    if not session.is_running():
        fail("the program ended after one refused entry")

    session.click(access, ACCESS_PASSWORD_BOX, "the password box")
    session.key(access, "ctrl+a")
    session.type_text(access, PASSWORD)
    session.click(access, ACCESS_OK, "OK of the access window")
    info = session.find_window(INFO_TITLE)
    session.click(info, INFO_NOTES, "the notes box")
    session.key(info, "ctrl+End")
    session.type_text(info, "An edit that is never saved.")
    session.click(info, INFO_CLOSE, "Close of the information window")
    session.wait_unmapped(info, "Close to hide the information window")
    session.click(access, ACCESS_EXIT, "Exit of the access window")
    session.expect_exit(0, "after Exit")


# Client areas in twips, as designed; weston places the windows, found on its screenshots.
ACCESS_SIZE = (7905, 4545)
INFO_SIZE = (4545, 5475)


def run_wayland_session(session):
    access = session.find_client(ACCESS_SIZE, "the access window")
    tries = session.control_box_in(access, ACCESS_TRIES)
    untried = session.region(tries)
    session.click_control(access, ACCESS_PASSWORD_BOX, "the password box")
    session.type_keys("wrong")
    session.click_control(access, ACCESS_OK, "OK of the access window")

    def judged():
        session.require_running("after one refused entry")
        session.screen()
        return session.region(tries) != untried
    wait_until(judged, "the tries line to change after a refused entry", WINDOW_TIMEOUT)
    session.click_control(access, ACCESS_PASSWORD_BOX, "the password box")
    session.press("ctrl+a", "BackSpace")
    session.type_keys(PASSWORD)
    session.click_control(access, ACCESS_OK, "OK of the access window")
    info = session.find_client(INFO_SIZE, "the information window")
    session.click_control(info, INFO_NOTES, "the notes box")
    session.press("ctrl+End")
    session.type_keys("An edit that is never saved.")
    session.click_control(info, INFO_CLOSE, "Close of the information window")
    session.wait_client_gone(INFO_SIZE, "Close to hide the information window")
    session.click_control(access, ACCESS_EXIT, "Exit of the access window")
    session.expect_exit(0, "after Exit")


def snapshot(folder):
    """Every file under the folder with its size and time of modification."""
    state = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            state[path] = (st.st_size, st.st_mtime_ns)
    return state


def report(log_path, session, home, work, runtime, before):
    cache = os.path.join(home, ".cache") + os.sep
    changes, cached, refused = [], [], []
    traced = calls(log_path)
    # The trace saw the session: the notes file and the setting were opened, and read only.
    for wanted in (os.path.join(work, "loading.dlc"),
                   os.path.join(home, ".config", "keywarden", "keywarden.conf")):
        opens = [args for name, paths, args, result, error in traced
                 if name in ("openat", "open") and result >= 0
                 and paths and os.path.normpath(os.path.join(work, paths[-1])) == wanted]
        if not opens:
            fail("the trace shows no opening of " + wanted)
    for name, paths, args, result, error in traced:
        if name in ("openat", "open"):
            if not any(flag in args for flag in WRITE_FLAGS):
                continue
        elif name not in CHANGING_CALLS:
            continue
        if result < 0:
            # A call that failed changed nothing: the toolkit makes sure that its runtime folder
            # exists (EEXIST), or finds that none can be made where there is none (ENOTDIR).
            refused.append("%s %s = %d %s" % (name, args, result, error))
            continue
        for path in paths:
            path = os.path.normpath(os.path.join(work, path))  # relative: to the current folder
            if not path.startswith(session + os.sep) and path != session:
                # Outside the session's folders: only the system's own devices may be opened.
                if name in ("openat", "open") and path.startswith("/dev/"):
                    continue
                changes.append("%s %s (outside the session) = %d" % (name, args, result))
            elif path.startswith(cache) or path + os.sep == cache:
                cached.append("%s %s = %d" % (name, path, result))
            else:
                changes.append("%s %s = %d" % (name, args, result))
    for line in cached:
        print("toolkit cache: " + line)
    for line in refused:
        print("refused, nothing changed: " + line)
    if changes:
        fail("the session wrote or changed:\n  " + "\n  ".join(changes))

    after = snapshot(session)
    for path, state in before.items():
        if after.get(path) != state:
            fail("%s changed during the session" % path)
    new = sorted(p for p in after if p not in before and not p.startswith(cache)
                 and p != log_path and p != cache.rstrip(os.sep))
    if new:
        fail("the session left new files: " + ", ".join(new))
    print("no file opened for writing, created, renamed or removed in %s, %s or %s; "
          "%d calls in the toolkit's cache folder %s" % (home, work, runtime, len(cached), cache))


if __name__ == "__main__":
    sys.exit(main())
