#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the real programs make of their command line and surroundings before any window: --help
and --version answered, and an answer that cannot be written said with status 1, every other
argument (the toolkit's own options among them) refused with status 64, a display that is unset
or cannot be reached said in one line, and a hardening call that the system refuses ending the
program before it does anything else.

Every wait is bounded, and one that runs out names the case and what it waited for.

usage: test_command_line.py KEYWARDEN KEYWARDEN_PASSWD DENY_HARDENING TIME_LIMIT

Every wait is bounded by TIMEOUT and by the test's own TIME_LIMIT in seconds (less a margin), so
that a program that hangs shows as a failed check naming the case, never as a bare timeout.
"""

import os
import select
import socket
import subprocess
import sys
import tempfile
import time

TIMEOUT = 30.0
ENDING_MARGIN = 10.0
test_end = None  # set from TIME_LIMIT


def wait_bound():
    """The time a wait may take: TIMEOUT, or what is left of the test's time if less."""
    return max(0.1, min(TIMEOUT, test_end - time.monotonic()))


VERSION = os.environ["KEYWARDEN_VERSION"]  # the project's, from debian/changelog

# (arguments, status, what standard output holds, what standard error's one line holds)
ANSWERED = [
    (["--help"], 0, "Usage: {p} [--help | --version]\n", None),
    (["--version"], 0, "{p} " + VERSION + "\n", None),
]
REFUSED = [
    ["-reverse"],
    ["-stylesheet", "look.qss"],
    ["-qwindowgeometry", "100x100+0+0"],
    ["-platform", "offscreen"],
    ["-style", "Windows"],
    ["--reverse"],
    ["-h"],
    ["--help=all"],
    ["notes.dlc"],
    [""],
    ["--"],
    ["--help", "--version"],
    ["--version", "-reverse"],
]


class Failures:
    def __init__(self):
        self.messages = []

    def check(self, good, message):
        print(("ok: " if good else "FAIL: ") + message, flush=True)
        if not good:
            self.messages.append(message)


def base_env(folder):
    # No display of any kind: an argument that reached the toolkit could not open a window.
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": folder,
            "XDG_CONFIG_HOME": os.path.join(folder, "config"),
            "XDG_RUNTIME_DIR": folder, "LANG": "C.UTF-8",
            "ASAN_OPTIONS": "disable_coredump=0"}


def run(argv, env, cwd, stdout=subprocess.PIPE):
    try:
        return subprocess.run(argv, env=env, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE,
                              text=True, stdin=subprocess.DEVNULL, timeout=wait_bound())
    except subprocess.TimeoutExpired:
        return None


def one_line(text):
    return text.endswith("\n") and text.count("\n") == 1


def check_arguments(failures, program, env, cwd):
    name = os.path.basename(program)
    for arguments, status, out, _ in ANSWERED:
        done = run([program] + arguments, env, cwd)
        what = f"{name} {' '.join(arguments)}"
        if done is None:
            failures.check(False, f"{what} ended before the wait for it ran out")
            continue
        failures.check(done.returncode == status, f"{what} ends with {status} "
                                                  f"(got {done.returncode})")
        expected = out.format(p=name)
        failures.check(done.stdout.startswith(expected) and done.stderr == "",
                       f"{what} writes {expected!r} first, nothing on standard error "
                       f"(got {done.stdout[:80]!r}, {done.stderr!r})")
        if arguments == ["--help"]:
            # The usage line, then one paragraph: no blank line, an end.
            failures.check("\n\n" not in done.stdout and len(done.stdout.splitlines()) >= 2,
                           f"{what} is a usage line and one paragraph")
        else:
            failures.check(done.stdout == expected, f"{what} writes only {expected!r}")
        # Standard output on a full device: the answer is lost, and the program says so.
        with open("/dev/full", "w") as full:
            done = run([program] + arguments, env, cwd, stdout=full)
        what = f"{name} {' '.join(arguments)} >/dev/full"
        if done is None:
            failures.check(False, f"{what} ended before the wait for it ran out")
            continue
        failures.check(done.returncode == 1 and one_line(done.stderr)
                       and done.stderr.startswith(name + ": ")
                       and done.stderr.endswith(": " + os.strerror(28) + "\n"),
                       f"{what} ends with 1 and says in one line that it could not write "
                       f"(got {done.returncode}, {done.stderr!r})")
    for arguments in REFUSED:
        what = f"{name} {arguments!r}"
        done = run([program] + arguments, env, cwd)
        if done is None:
            failures.check(False, f"{what} ended before the wait for it ran out")
            continue
        failures.check(done.returncode == 64, f"{what} ends with 64 (got {done.returncode})")
        # The first argument that is not taken: a second one after --help or --version.
        named = arguments[0] if arguments[0] not in ("--help", "--version") else arguments[1]
        failures.check(done.stdout == "" and one_line(done.stderr)
                       and done.stderr.startswith(name + ": ")
                       and f'"{named}"' in done.stderr,
                       f"{what} refused in one line naming \"{named}\" (got {done.stderr!r})")


def started_past_display_check(failures, program, env, cwd, what, plugin="offscreen",
                               pass_fds=()):
    """Whether the program went on to load the toolkit's platform plugin (libq<plugin>...);
    fails the check naming the case when it does not say so within the time limit."""
    env = dict(env, QT_DEBUG_PLUGINS="1")
    process = subprocess.Popen([program], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               pass_fds=pass_fds)
    seen = b""
    try:
        bound = wait_bound()
        deadline = time.monotonic() + bound
        while True:
            if any(b"loaded library" in line and b"libq" + plugin.encode() in line
                   for line in seen.splitlines()):
                return True
            left = deadline - time.monotonic()
            if left <= 0:
                failures.check(False, f"{what}: gave up after {bound:.0f} s waiting for the "
                                      f"toolkit to say that it loaded its {plugin} platform")
                return None
            if not select.select([process.stderr], [], [], left)[0]:
                continue
            chunk = os.read(process.stderr.fileno(), 65536)
            if not chunk:
                return False  # the program ended without loading it
            seen += chunk
    finally:
        process.kill()
        process.wait()
        process.stderr.close()


def check_display(failures, program, env, cwd):
    message = ("keywarden: no display to open its window on (DISPLAY and WAYLAND_DISPLAY are "
               "unset); start it from a desktop session\n")
    for platform in (None, "xcb", "wayland", "wayland;xcb", "xcb:nograb", "wayland-egl",
                     "wayland-egl;xcb"):
        case_env = dict(env)
        if platform is not None:
            case_env["QT_QPA_PLATFORM"] = platform
        what = f"keywarden with no display and QT_QPA_PLATFORM {platform!r}"
        done = run([program], case_env, cwd)
        if done is None:
            failures.check(False, f"{what} ended before the wait for it ran out")
            continue
        failures.check(done.returncode == 1 and done.stderr == message and done.stdout == "",
                       f"{what} says so in one line and ends with 1 "
                       f"(got {done.returncode}, {done.stderr[-300:]!r})")
    # Only the other kind of display named: the message names the variable that is missing.
    for platform, variables, needed in (
            ("xcb", {"WAYLAND_DISPLAY": "wayland-0"}, "DISPLAY"),
            ("wayland", {"DISPLAY": GONE_X_DISPLAY}, "WAYLAND_DISPLAY"),
            ("wayland-egl", {"DISPLAY": GONE_X_DISPLAY}, "WAYLAND_DISPLAY")):
        what = f"keywarden with QT_QPA_PLATFORM {platform!r} and only {variables}"
        done = run([program], dict(env, QT_QPA_PLATFORM=platform, **variables), cwd)
        if done is None:
            failures.check(False, f"{what} ended before the wait for it ran out")
            continue
        expected = ("keywarden: no display to open its window on: the platform that "
                    f'QT_QPA_PLATFORM names ("{platform}") needs {needed}, which is unset\n')
        failures.check(done.returncode == 1 and done.stderr == expected and done.stdout == "",
                       f"{what} names {needed} in one line and ends with 1 "
                       f"(got {done.returncode}, {done.stderr[-300:]!r})")
    for platform in ("offscreen", "wayland;offscreen"):
        what = f"keywarden with QT_QPA_PLATFORM {platform!r} and no display"
        loaded = started_past_display_check(failures, program,
                                            dict(env, QT_QPA_PLATFORM=platform), cwd, what)
        if loaded is not None:
            failures.check(loaded, f"{what} goes on to load its platform")
    # A compositor may hand its client a connected socket (WAYLAND_SOCKET) in place of a name:
    # that is a display, and the toolkit's Wayland platform takes it.
    ours, handed = socket.socketpair()
    with ours, handed:
        what = "keywarden with a socket in WAYLAND_SOCKET and no display named"
        loaded = started_past_display_check(
            failures, program, dict(env, QT_QPA_PLATFORM="wayland",
                                    WAYLAND_SOCKET=str(handed.fileno())),
            cwd, what, plugin="wayland", pass_fds=(handed.fileno(),))
        if loaded is not None:
            failures.check(loaded, f"{what} goes on to load the Wayland platform")


# No X server of the suite takes a display number this high: Xvfb -displayfd takes the lowest
# free one.
GONE_X_DISPLAY = ":9999"


def unreachable_cases(folder):
    """(what, environment, the display's words in the message, the system's reasons it may
    give) for displays that are named but cannot be reached."""
    missing = os.path.join(folder, "wayland-missing")
    # A compositor that is gone leaves its socket behind: no one listens there.
    stale = os.path.join(folder, "wayland-stale")
    with socket.socket(socket.AF_UNIX) as left_behind:
        left_behind.bind(stale)
    # libxcb's last try: TCP on this machine, refused, or whatever this machine's network says.
    x_reasons = tuple(sorted({os.strerror(number) for number in range(1, 134)}))
    x_words = f'the X display "{GONE_X_DISPLAY}" (DISPLAY) cannot be reached: '
    return [
        ("X11, DISPLAY of a server that is gone", {"DISPLAY": GONE_X_DISPLAY}, x_words,
         x_reasons),
        ("X11 by QT_QPA_PLATFORM xcb", {"DISPLAY": GONE_X_DISPLAY, "QT_QPA_PLATFORM": "xcb"},
         x_words, x_reasons),
        ("Wayland, a missing socket", {"WAYLAND_DISPLAY": missing, "QT_QPA_PLATFORM": "wayland"},
         f'the Wayland display "{missing}" (WAYLAND_DISPLAY) cannot be reached: ',
         (os.strerror(2),)),
        ("Wayland, a socket left behind", {"WAYLAND_DISPLAY": stale,
                                           "QT_QPA_PLATFORM": "wayland-egl"},
         f'the Wayland display "{stale}" (WAYLAND_DISPLAY) cannot be reached: ',
         (os.strerror(111),)),
        ("Wayland, a relative name in the runtime folder",
         {"WAYLAND_DISPLAY": "wayland-missing", "QT_QPA_PLATFORM": "wayland;xcb"},
         f'the Wayland display "wayland-missing" (WAYLAND_DISPLAY, at {missing}) cannot be '
         f'reached: ', (os.strerror(2),)),
        ("Wayland by default, with no X display", {"WAYLAND_DISPLAY": missing},
         f'the Wayland display "{missing}" (WAYLAND_DISPLAY) cannot be reached: ',
         (os.strerror(2),)),
    ]


def check_unreachable_display(failures, program, env, cwd):
    for what, variables, words, reasons in unreachable_cases(env["XDG_RUNTIME_DIR"]):
        what = f"keywarden with {what} ({variables})"
        done = run([program], dict(env, **variables), cwd)
        if done is None:
            failures.check(False, f"{what} ended before the wait for it ran out")
            continue
        said = done.stderr
        failures.check(done.returncode == 1 and done.stdout == "" and one_line(said)
                       and said.startswith("keywarden: no display to open its window on: "
                                           + words)
                       and said[:-1].endswith(reasons),
                       f"{what} names the display and the system's reason in one line and "
                       f"ends with 1 (got {done.returncode}, {said[-400:]!r})")


def check_hardening_refused(failures, programs, deny, env, cwd):
    reasons = {"prctl": "cannot make the process non-dumpable (prctl PR_SET_DUMPABLE): "
                        "Operation not permitted\n",
               "setrlimit": "cannot set the core file size limit to 0 (setrlimit RLIMIT_CORE): "
                            "Operation not permitted\n"}
    for call, reason in reasons.items():
        for program in programs:
            name = os.path.basename(program)
            # --version: a program that went on after the failure would print it.
            done = run([deny, call, program, "--version"], env, cwd)
            if done is None:
                failures.check(False, f"{name} with {call} refused ended")
                continue
            if done.returncode == 77:
                print(f"skip: {done.stderr.strip()}")
                return
            failures.check(done.returncode == 1 and done.stdout == ""
                           and done.stderr == f"{name}: {reason}",
                           f"{name} with {call} refused says so in one line and ends with 1 "
                           f"before anything else (got {done.returncode}, {done.stdout!r}, "
                           f"{done.stderr!r})")


def main():
    global test_end
    keywarden, passwd, deny = (os.path.abspath(p) for p in sys.argv[1:4])
    test_end = time.monotonic() + float(sys.argv[4]) - ENDING_MARGIN
    failures = Failures()
    with tempfile.TemporaryDirectory(prefix="keywarden-cli-") as folder:
        env = base_env(folder)
        for program in (keywarden, passwd):
            check_arguments(failures, program, env, folder)
        check_display(failures, keywarden, env, folder)
        check_unreachable_display(failures, keywarden, env, folder)
        check_hardening_refused(failures, (keywarden, passwd), deny, env, folder)
    if failures.messages:
        print(f"FAIL: {len(failures.messages)} checks failed")
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
