#!/usr/bin/env python3
"""Runs the real program for a whole session under strace in a fresh home and current folder
(a refused entry, an accepted one, an edit of the notes, Close, Exit) and checks that it opens
no file for writing and creates, renames or removes nothing in the session's folders, except
what the toolkit keeps in its cache folder.

usage: session_writes_nothing.py PROGRAM KEYWARDEN_PASSWD
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

PASSWORD = "open sesame"
TITLE_ACCESS = "Zephon_Rake: Personal Info"
TITLE_INFO = "Zephon_Rake: Secret Info"

# Places in pixels inside the client area (twips / 15), at the middle of each control.
PASSWORD_BOX = (320 + 88, 72 + 9)    # Form1 Text1, in Frame2 at 3720,600 + 1080,480
OK = (248 + 36, 256 + 16)            # Form1 Command1 at 3720,3840, 1095x495
EXIT = (344 + 36, 256 + 16)          # Form1 Command2 at 5160,3840
NOTES_BOX = (8 + 100, 56 + 60)       # Form2 Text1 at 120,840
CLOSE = (96 + 44, 312 + 16)          # Form2 Command1 at 1440,4680, 1335x495

WRITE_FLAGS = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC")
CHANGING_CALLS = ("creat", "rename", "renameat", "renameat2", "unlink", "unlinkat", "mkdir",
                  "mkdirat")


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=[write_end],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                xvfb.kill()
                fail("Xvfb did not start")
            number += chunk
    return xvfb, ":" + number.decode().strip()


class Desktop:
    def __init__(self, display):
        self.env = dict(os.environ, DISPLAY=display)

    def xdotool(self, *args, check=True):
        done = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                              timeout=60)
        if check and done.returncode != 0:
            fail("xdotool %s: %s" % (" ".join(args), done.stderr.strip()))
        return done.stdout.split()

    def visible(self, title):
        return self.xdotool("search", "--onlyvisible", "--name", title, check=False)

    def wait_for(self, title, shown=True, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            windows = self.visible(title)
            if bool(windows) == shown:
                return windows[0] if windows else None
            time.sleep(0.1)
        fail("window %r %s" % (title, "never appeared" if shown else "did not go"))

    def click(self, window, place):
        self.xdotool("mousemove", "--window", window, str(place[0]), str(place[1]))
        self.xdotool("click", "1")
        time.sleep(0.3)

    def type(self, text):
        self.xdotool("type", "--delay", "20", text)
        time.sleep(0.2)

    def key(self, name):
        self.xdotool("key", name)
        time.sleep(0.1)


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
            paths = re.findall(r'"((?:[^"\\]|\\.)*)"', args)
            found.append((name, paths, args, result, m.group(4)))
    return found


def main():
    program, passwd = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    for tool in ("Xvfb", "xdotool", "strace"):
        if not shutil.which(tool):
            fail("%s is not installed (scripts/install-deps.sh installs it)" % tool)

    session = tempfile.mkdtemp(prefix="keywarden-session-")
    home, work, runtime = (os.path.join(session, d) for d in ("home", "work", "runtime"))
    for folder in (home, work, runtime):
        os.mkdir(folder, 0o700)
    with open(os.path.join(work, "loading.dlc"), "wb") as notes:
        notes.write(b"The notes.\r\nSecond line.\r\n")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "QT_"))}
    env.update(HOME=home, XDG_RUNTIME_DIR=runtime, LANG="C.UTF-8")
    made = subprocess.run([passwd], input=(PASSWORD + "\n") * 2, env=env, text=True,
                          capture_output=True, timeout=60)
    if made.returncode != 0:
        fail("keywarden-passwd: " + made.stderr)
    before = snapshot(session)
    try:
        run_session(program, session, home, work, runtime, env, before)
    finally:
        shutil.rmtree(session, ignore_errors=True)


def run_session(program, session, home, work, runtime, env, before):
    xvfb, display = start_xvfb()
    log_path = os.path.join(session, "strace.log")
    desktop = Desktop(display)
    try:
        env["DISPLAY"] = display
        traced = subprocess.Popen(
            ["strace", "-f", "-qq", "-e",
             "trace=openat,open,creat,rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat",
             "-o", log_path, program], cwd=work, env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            access = desktop.wait_for(TITLE_ACCESS)
            desktop.click(access, PASSWORD_BOX)
            desktop.type("wrong")
            desktop.click(access, OK)
            time.sleep(1)
            if desktop.visible(TITLE_INFO):
                fail("a wrong entry opened the information window")
            if traced.poll() is not None:
                fail("the program ended after one refused entry")

            desktop.click(access, PASSWORD_BOX)
            desktop.key("ctrl+a")
            desktop.type(PASSWORD)
            desktop.click(access, OK)
            info = desktop.wait_for(TITLE_INFO)
            desktop.click(info, NOTES_BOX)
            desktop.key("ctrl+End")
            desktop.type("An edit that is never saved.")
            desktop.click(info, CLOSE)
            desktop.wait_for(TITLE_INFO, shown=False)
            desktop.click(access, EXIT)
            status = traced.wait(timeout=30)
        finally:
            if traced.poll() is None:
                traced.kill()
            traced.wait()
            errors = traced.stderr.read().decode().strip()
            if errors:
                print("the program's standard error:\n" + errors, file=sys.stderr)
        if status != 0:
            fail("the program ended with status %d" % status)
    finally:
        xvfb.terminate()
        xvfb.wait()

    report(log_path, session, home, work, runtime, before)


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
        if name in ("mkdir", "mkdirat") and error == "EEXIST":
            # The toolkit makes sure that its runtime folder exists; it does, so nothing changes.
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
    main()
