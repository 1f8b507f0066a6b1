# SPDX-License-Identifier: MIT
"""Drives the real keywarden program in a private X server, for tests and screenshots.

A Session starts its own Xvfb at 96 dpi on a display number that the server picks itself
(-displayfd), so sessions run side by side without meeting. It gives the program a fresh home,
configuration, runtime and current folder in a temporary folder, an access password that the
caller knows and, if asked, a notes file, and drives it with real input through xdotool. The
program can be started under a wrapper command (strace, say). If asked, the session runs a real
window manager (openbox, with a configuration and a home of its own, so that nothing of it lands
in the program's home) and a private D-Bus session bus, which the program is given in
DBUS_SESSION_BUS_ADDRESS or finds at $XDG_RUNTIME_DIR/bus as in a systemd session. Every wait is
bounded: when its time runs out the test fails with a message that says what it waited for.
Everything that the session started is ended when it closes, also when a test fails.

Places are given in twips, as designed (places.py); the X server shows 15 twips to the pixel.
"""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TWIPS_PER_PIXEL = 15

# Generous bounds for a loaded two-core machine; nothing here is a timing assertion. Each is well
# inside the tests' own time limits, so that a wait that runs out says what it waited for.
WINDOW_TIMEOUT = 20.0
EXIT_TIMEOUT = 20.0
COMMAND_TIMEOUT = 30.0
POLL_INTERVAL = 0.05

# Openbox's own defaults for what the tests use, written out so that no configuration of the
# machine or the user counts: one desktop, Smart placement on the one screen, the frame with
# icon, title, minimise, maximise and close, Alt+F4 for Close, and a press in a window or on its
# frame focusing and raising it.
OPENBOX_RC = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus>
    <focusNew>yes</focusNew>
    <followMouse>no</followMouse>
  </focus>
  <placement>
    <policy>Smart</policy>
    <center>yes</center>
    <monitor>Primary</monitor>
  </placement>
  <theme>
    <name>Clearlooks</name>
    <titleLayout>NLIMC</titleLayout>
    <animateIconify>no</animateIconify>
  </theme>
  <desktops>
    <number>1</number>
  </desktops>
  <keyboard>
    <keybind key="A-F4">
      <action name="Close"/>
    </keybind>
  </keyboard>
  <mouse>
    <dragThreshold>1</dragThreshold>
    <context name="Frame">
      <mousebind button="A-Left" action="Press">
        <action name="Focus"/>
        <action name="Raise"/>
      </mousebind>
      <mousebind button="A-Left" action="Drag">
        <action name="Move"/>
      </mousebind>
    </context>
    <context name="Titlebar">
      <mousebind button="Left" action="Press">
        <action name="Focus"/>
        <action name="Raise"/>
      </mousebind>
      <mousebind button="Left" action="Drag">
        <action name="Move"/>
      </mousebind>
    </context>
    <context name="Client">
      <mousebind button="Left" action="Press">
        <action name="Focus"/>
        <action name="Raise"/>
      </mousebind>
    </context>
    <context name="Icon">
      <mousebind button="Left" action="Press">
        <action name="Focus"/>
        <action name="Raise"/>
        <action name="ShowMenu"><menu>client-menu</menu></action>
      </mousebind>
    </context>
    <context name="Iconify">
      <mousebind button="Left" action="Press">
        <action name="Focus"/>
        <action name="Raise"/>
      </mousebind>
      <mousebind button="Left" action="Click">
        <action name="Iconify"/>
      </mousebind>
    </context>
    <context name="Maximize">
      <mousebind button="Left" action="Press">
        <action name="Focus"/>
        <action name="Raise"/>
      </mousebind>
      <mousebind button="Left" action="Click">
        <action name="ToggleMaximize"/>
      </mousebind>
    </context>
    <context name="Close">
      <mousebind button="Left" action="Press">
        <action name="Focus"/>
        <action name="Raise"/>
      </mousebind>
      <mousebind button="Left" action="Click">
        <action name="Close"/>
      </mousebind>
    </context>
  </mouse>
</openbox_config>
"""


class Failure(Exception):
    """A check of the program failed; the message says which."""


def require_tools(*names):
    """Fails with a clear message when a tool that the test runs is not installed."""
    for name in names:
        if not shutil.which(name):
            raise Failure(f"{name} is not installed (scripts/install-deps.sh installs it)")


def _die_with_parent():
    # If the driver itself is killed (a CTest timeout), its X server and program go with it.
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_PDEATHSIG = 1
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def start_daemon(argv, log_path, env, cwd):
    """Starts one of the session's processes in a process group of its own, which ends with the
    driver, its output written to log_path; gives the process and its open log."""
    log = open(log_path, "wb")
    proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=log,
                            stderr=subprocess.STDOUT, preexec_fn=_die_with_parent,
                            process_group=0)
    return proc, log


def require_running(proc, name, log, when):
    """Fails, naming the process, its status and its log, when it has ended."""
    if proc.poll() is not None:
        raise Failure(f"{name} ended with status {proc.returncode} {when} (see {log.name})")


def kill_group(proc):
    """Kills the process group that proc leads, and with it whatever proc started there."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def end_group(proc):
    """Kills proc's process group and reaps proc, within the command timeout."""
    kill_group(proc)
    try:
        proc.wait(timeout=COMMAND_TIMEOUT)
    except subprocess.TimeoutExpired:
        pass


def unmount_below(folder):
    """Unmounts the FUSE file systems mounted below the folder: the document portal, which a
    desktop's session bus starts, mounts one in the runtime folder, and its helper, ended with
    the session, leaves it mounted, so that the folder cannot be removed."""
    prefix = os.path.realpath(folder) + os.sep
    points = []
    with open("/proc/self/mountinfo", encoding="utf-8") as mounts:
        for line in mounts:
            fields, _, kind = line.partition(" - ")
            point = fields.split()[4].replace("\\040", " ")
            if kind.startswith("fuse") and point.startswith(prefix):
                points.append(point)
    for point in sorted(points, reverse=True):  # the innermost first
        try:
            subprocess.run(["fusermount3", "-u", "-z", point], capture_output=True,
                           timeout=COMMAND_TIMEOUT)
        except (OSError, subprocess.TimeoutExpired) as failure:
            print(f"cannot unmount {point}: {failure}", file=sys.stderr)


class Started:
    """What a with block starts by start() and ends by close(); a start that fails half-way
    ends what it had started."""

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def pixels(twips):
    return twips // TWIPS_PER_PIXEL


def pixel_box(place):
    """A place in twips (left, top, width, height) in pixels of the window's client area."""
    return tuple(pixels(value) for value in place)


class Shot:
    """A picture in binary 8-bit PPM: its width, height and RGB bytes."""

    def __init__(self, data):
        try:
            magic, size, depth, rgb = data.split(b"\n", 3)
            self.width, self.height = map(int, size.split())
        except ValueError:
            raise Failure("the picture is no binary 8-bit PPM") from None
        if magic != b"P6" or depth != b"255":
            raise Failure("the picture is no binary 8-bit PPM")
        self.pixels = rgb

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def region(self, x, y, w, h):
        return [self.at(i, j) for j in range(y, y + h) for i in range(x, x + w)]


def lightness(rgb):
    return sum(rgb) / 3


def read_ppm(path):
    """A picture file of any kind that ImageMagick reads, as a Shot."""
    try:
        done = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True,
                              timeout=COMMAND_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure(f"gave up after {COMMAND_TIMEOUT:.0f} s waiting for convert to read "
                      f"{path}") from None
    if done.returncode != 0:
        raise Failure(f"convert could not read {path}: "
                      f"{done.stderr.decode(errors='replace').strip()}")
    return Shot(done.stdout)


def wait_until(condition, what, timeout):
    """Polls condition() until it gives a true value, which it returns; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"gave up after {timeout:.0f} s waiting for {what}")
        time.sleep(POLL_INTERVAL)


class Session(Started):
    """program and passwd_tool: the keywarden and keywarden-passwd binaries; output_dir: where
    the logs of the X server and the program and the screenshots go, outside the session's own
    folders; close_tool: send_close_request, for request_close; window_manager: run openbox;
    session_bus: run a private session bus, given to the program in DBUS_SESSION_BUS_ADDRESS
    (True) or listening at $XDG_RUNTIME_DIR/bus with the variable unset ("runtime_dir")."""

    screen_size = "1024x768x24"  # room for the windows at a scale of 1

    def __init__(self, program, passwd_tool, output_dir, close_tool=None, window_manager=False,
                 session_bus=False):
        self.program = os.path.abspath(program)
        self.passwd_tool = os.path.abspath(passwd_tool)
        self.close_tool = os.path.abspath(close_tool) if close_tool else None
        self.output_dir = os.path.abspath(output_dir)
        # Everything that the program may see or touch lies below root: home (with the
        # configuration in its usual .config), the system's configuration folder, the runtime
        # folder and the current folder.
        self.root = tempfile.mkdtemp(prefix="keywarden-x11-")
        self.home = os.path.join(self.root, "home")
        self.config_home = os.path.join(self.home, ".config")
        self.config_dirs = os.path.join(self.root, "xdg")
        self.runtime_dir = os.path.join(self.root, "runtime")
        self.workdir = os.path.join(self.root, "work")
        # Writable by their owner alone whatever the umask: the program and keywarden-passwd
        # refuse a configuration folder that others can write.
        for folder in (self.home, self.config_home, self.config_dirs, self.workdir):
            os.mkdir(folder, 0o755)
        os.mkdir(self.runtime_dir, 0o700)
        os.makedirs(self.output_dir, exist_ok=True)
        self.want_window_manager = window_manager
        self.want_session_bus = session_bus
        self.xvfb = None
        self.window_manager = None
        self.bus = None
        self.bus_address = None
        self.process = None
        self.display = None
        self.status = None

    # --- the X server -------------------------------------------------------------------------

    def start(self):
        require_tools("Xvfb", "xdotool", "xwininfo", "import")
        self._start_xvfb()
        if self.want_window_manager:
            self._start_window_manager()
        if self.want_session_bus:
            self._start_session_bus()

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        self.xvfb_log = open(os.path.join(self.output_dir, "xvfb.log"), "wb")
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen_size, "-dpi", "96",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=self.xvfb_log,
            stderr=subprocess.STDOUT, preexec_fn=_die_with_parent)
        os.close(write_end)
        # Xvfb writes the display number once it accepts connections, and closes the pipe.
        number = b""
        deadline = time.monotonic() + WINDOW_TIMEOUT
        os.set_blocking(read_end, False)
        try:
            while not number.endswith(b"\n"):
                if self.xvfb.poll() is not None:
                    raise Failure(f"Xvfb ended with status {self.xvfb.returncode} before it "
                                  f"named its display (see {self.xvfb_log.name})")
                if time.monotonic() > deadline:
                    raise Failure("gave up waiting for Xvfb to name its display")
                try:
                    chunk = os.read(read_end, 16)
                except BlockingIOError:
                    time.sleep(POLL_INTERVAL)
                    continue
                if not chunk and not number:
                    raise Failure("Xvfb closed its display pipe without naming a display")
                number += chunk
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()

    # --- the window manager and the session bus ----------------------------------------------

    def _start_window_manager(self):
        require_tools("openbox", "xprop")
        wm_root = os.path.join(self.root, "openbox")
        wm_home = os.path.join(wm_root, "home")
        os.makedirs(wm_home)
        config = os.path.join(wm_root, "rc.xml")
        with open(config, "w") as rc:
            rc.write(OPENBOX_RC)
        env = dict(self.env(), HOME=wm_home, XDG_CONFIG_HOME=os.path.join(wm_home, ".config"),
                   XDG_CACHE_HOME=os.path.join(wm_home, ".cache"),
                   XDG_DATA_HOME=os.path.join(wm_home, ".local", "share"))
        self.window_manager, self.window_manager_log = start_daemon(
            ["openbox", "--config-file", config], os.path.join(self.output_dir, "openbox.log"),
            env, wm_root)

        def managing():
            require_running(self.window_manager, "openbox", self.window_manager_log,
                            "before it managed the screen")
            check = re.search(r"window id # (0x[0-9a-f]+)",
                              self._xprop(["-root", "_NET_SUPPORTING_WM_CHECK"]))
            return check and "Openbox" in self._xprop(["-id", check.group(1), "_NET_WM_NAME"])
        wait_until(managing, "openbox to manage the screen", WINDOW_TIMEOUT)

    def _start_session_bus(self):
        require_tools("dbus-daemon")
        self.bus_log = open(os.path.join(self.output_dir, "dbus-daemon.log"), "wb")
        argv = ["dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=1"]
        if self.want_session_bus == "runtime_dir":
            argv.append("--address=unix:path=" + os.path.join(self.runtime_dir, "bus"))
        self.bus = subprocess.Popen(
            argv, env=self.env(), cwd=self.root, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=self.bus_log, preexec_fn=_die_with_parent, process_group=0)
        # The daemon prints its address once it listens; a bounded wait for that line.
        os.set_blocking(self.bus.stdout.fileno(), False)
        line = b""

        def address():
            nonlocal line
            if self.bus.poll() is not None:
                raise Failure(f"dbus-daemon ended with status {self.bus.returncode} before it "
                              f"gave its address (see {self.bus_log.name})")
            try:
                line += os.read(self.bus.stdout.fileno(), 4096)
            except BlockingIOError:
                pass
            return line.endswith(b"\n")
        wait_until(address, "dbus-daemon to give its address", WINDOW_TIMEOUT)
        self.bus_address = line.decode().strip()

    def _xprop(self, argv):
        done = subprocess.run(["xprop", *argv], capture_output=True, text=True,
                              env=self.env(), timeout=COMMAND_TIMEOUT)
        return done.stdout if done.returncode == 0 else ""

    def env(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": self.display,
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_CONFIG_DIRS": self.config_dirs,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "QT_QPA_PLATFORM": "xcb",
            "LANG": "C.UTF-8",
        }
        if self.bus_address and self.want_session_bus is True:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def run(self, argv, what, stdin_text=None, binary=False):
        """Runs a helper command to its end within the command timeout; fails on a bad status."""
        try:
            done = subprocess.run(argv, input=stdin_text, capture_output=True, env=self.env(),
                                  cwd=self.workdir, timeout=COMMAND_TIMEOUT, text=not binary)
        except subprocess.TimeoutExpired:
            raise Failure(f"gave up after {COMMAND_TIMEOUT:.0f} s waiting for {what} "
                          f"({' '.join(argv)})") from None
        if done.returncode != 0:
            message = done.stderr if not binary else done.stderr.decode(errors="replace")
            raise Failure(f"{what} failed with status {done.returncode}: {message.strip()}"
                          f"{self._program_end_note()}")
        return done.stdout

    def _program_end_note(self):
        # A command on a window fails when the program has gone with its windows: say so.
        if self.process is None:
            return ""
        try:
            status = self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            return ""
        return f" (the program had ended, with status {status})"

    # --- the program's inputs -----------------------------------------------------------------

    def set_access_password(self, password):
        self.run([self.passwd_tool], "keywarden-passwd", stdin_text=f"{password}\n{password}\n")

    def write_notes(self, data):
        with open(os.path.join(self.workdir, "loading.dlc"), "wb") as notes:
            notes.write(data)

    # --- the program --------------------------------------------------------------------------

    def start_program(self, wrapper=()):
        """Starts the program, behind the command `wrapper` if one is given (its status is then
        the wrapper's). The program and whatever the wrapper starts share a process group of
        their own, which close() ends as a whole."""
        self.process, self.program_log = start_daemon(
            [*wrapper, self.program], os.path.join(self.output_dir, "program.log"),
            self.program_env(), self.workdir)

    def program_env(self):
        """The program's environment: the session's own, unless a kind of session gives it
        another display."""
        return self.env()

    def program_output(self):
        """What the program (and its wrapper) wrote to its standard output and error so far."""
        self.program_log.flush()
        with open(self.program_log.name, "rb") as log:
            return log.read().decode(errors="replace")

    def show_program_output(self):
        """Prints what the program wrote, if anything, to the driver's standard error."""
        output = self.program_output().strip()
        if output:
            print("the program's standard error:\n" + output, file=sys.stderr)

    def is_running(self):
        return self.process.poll() is None

    def require_running(self, when):
        if not self.is_running():
            raise Failure(f"the program ended (status {self.process.returncode}) {when}")

    def wait_exit(self, what):
        try:
            return self.process.wait(timeout=EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure(f"gave up after {EXIT_TIMEOUT:.0f} s waiting for the program to end "
                          f"{what}") from None

    def expect_exit(self, status, what):
        got = self.wait_exit(what)
        if got != status:
            raise Failure(f"the program ended with status {got} {what}; expected {status}")

    # --- windows ------------------------------------------------------------------------------

    def visible_windows(self, title):
        """Ids of the mapped windows whose whole title is `title`."""
        pattern = "^" + re.escape(title) + "$"
        try:
            done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern],
                                  capture_output=True, text=True, env=self.env(),
                                  timeout=COMMAND_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure(f"xdotool search for \"{title}\" did not answer") from None
        return [int(line) for line in done.stdout.split()]

    def wait_for_one(self, shown, what, plural):
        """Waits until shown() lists exactly one window, and returns it; fails at once when the
        program ends or when more than one is shown (`plural` names them in the message)."""
        def found():
            self.require_running(f"while waiting for {what}")
            windows = shown()
            if len(windows) > 1:
                raise Failure(f"{len(windows)} {plural} are shown at once")
            return windows[0] if windows else None
        return wait_until(found, f"{what} to be shown", WINDOW_TIMEOUT)

    def find_window(self, title):
        """Waits until exactly one window titled `title` is mapped, and returns its id."""
        return self.wait_for_one(lambda: self.visible_windows(title), f"the window \"{title}\"",
                                 f"windows titled \"{title}\"")

    def map_state(self, window):
        """IsViewable, IsUnMapped or IsUnviewable; None once the window no longer exists."""
        done = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True,
                              env=self.env(), timeout=COMMAND_TIMEOUT)
        if done.returncode != 0:
            return None
        match = re.search(r"Map State:\s*(\w+)", done.stdout)
        return match.group(1) if match else None

    def window_exists(self, window):
        return self.map_state(window) is not None

    def is_mapped(self, window):
        return self.map_state(window) == "IsViewable"

    def wait_unmapped(self, window, what):
        wait_until(lambda: not self.is_mapped(window), what, WINDOW_TIMEOUT)

    def geometry(self, window):
        """The window's client area on the screen: x, y, width, height. xwininfo's absolute
        place stays right under a reparenting window manager, where xdotool's can be off by the
        frame."""
        out = self.run(["xwininfo", "-id", str(window)], f"the geometry of window {window}")
        values = {}
        for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                           ("width", "Width"), ("height", "Height")):
            match = re.search(rf"^\s*{label}:\s*(-?\d+)", out, re.MULTILINE)
            if not match:
                raise Failure(f"xwininfo gave no \"{label}\" for window {window}")
            values[key] = int(match.group(1))
        return values["x"], values["y"], values["width"], values["height"]

    def control_box(self, window, place):
        """Screen box (x, y, width, height) of a control at its designed place in twips:
        (left, top, width, height), with the lefts and tops of its enclosing frames added."""
        x, y, _, _ = self.geometry(window)
        left, top, width, height = place
        return x + pixels(left), y + pixels(top), pixels(width), pixels(height)

    # --- what the window manager sees --------------------------------------------------------

    def property_text(self, window, name):
        """xprop's line for one property of a window (or of the root window, window=None);
        empty when the window has no such property."""
        where = ["-root"] if window is None else ["-id", str(window)]
        text = self._xprop([*where, name]).strip()
        return "" if "not found" in text or "no such atom" in text else text

    def window_ids(self, window, name):
        """The window ids that a property of type WINDOW holds, in order."""
        text = self.property_text(window, name)
        return [int(value, 16) for value in re.findall(r"0x[0-9a-f]+", text.split("#", 1)[-1])] \
            if "#" in text else []

    def cardinals(self, window, name):
        """The numbers that a property of type CARDINAL holds, in order."""
        text = self.property_text(window, name)
        return [int(value) for value in re.findall(r"-?\d+", text.split("=", 1)[-1])] \
            if "=" in text else []

    def atoms(self, window, name):
        """The atom names that a property of type ATOM holds, in order."""
        text = self.property_text(window, name)
        return [atom.strip() for atom in text.split("=", 1)[-1].split(",")] if "=" in text else []

    def stacking(self):
        """The managed windows from bottom to top, as the window manager stacks them."""
        return self.window_ids(None, "_NET_CLIENT_LIST_STACKING")

    def window_manager_caught_up(self):
        """Returns once the window manager has handled every request and input that reached it
        so far: it handles them in order, and a change of the number of desktops, asked for
        last, shows on the root window once it is handled."""
        wanted = 2 if self.cardinals(None, "_NET_NUMBER_OF_DESKTOPS") == [1] else 1
        self.run(["xdotool", "set_num_desktops", str(wanted)], "a change of the desktops")
        wait_until(lambda: self.cardinals(None, "_NET_NUMBER_OF_DESKTOPS") == [wanted],
                   "the window manager to handle what reached it", WINDOW_TIMEOUT)

    def frame_box(self, window):
        """The window's frame on the screen, decorations included: x, y, width, height."""
        x, y, width, height = self.geometry(window)
        extents = self.cardinals(window, "_NET_FRAME_EXTENTS")
        if len(extents) != 4:
            raise Failure(f"window {window} has no _NET_FRAME_EXTENTS")
        left, right, top, bottom = extents
        return x - left, y - top, width + left + right, height + top + bottom

    # --- input --------------------------------------------------------------------------------

    def click(self, window, place, what):
        self.require_running(f"before a click on {what}")
        x, y, width, height = self.control_box(window, place)
        self.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2),
                  "click", "1"], f"a click on {what}")

    def focus(self, window):
        self.run(["xdotool", "windowfocus", "--sync", str(window)],
                 f"the keyboard focus to go to window {window}")

    def type_text(self, window, text):
        self.focus(window)
        self.run(["xdotool", "type", "--delay", "30", "--", text], f"typing into window {window}")

    def key(self, window, *keysyms):
        """Presses the keys one after the other, for example "Tab", "shift+Tab", "Return"."""
        self.focus(window)
        self.run(["xdotool", "key", "--delay", "30", *keysyms], f"the keys {' '.join(keysyms)}")

    def request_close(self, window):
        """What a window manager sends when the user closes a window from its frame."""
        if self.close_tool is None:
            raise Failure("the session was given no send_close_request tool")
        self.run([self.close_tool, str(window)], f"a close request to window {window}")

    # --- pictures -----------------------------------------------------------------------------

    def screenshot(self, name):
        path = os.path.join(self.output_dir, name)
        self.run(["import", "-window", "root", path], f"a screenshot into {path}")
        return path

    def window_screenshot(self, window, name):
        path = os.path.join(self.output_dir, name)
        self.run(["import", "-window", str(window), path], f"a screenshot of window {window}")
        return path

    def shot(self, window):
        """A picture of the window's client area, as a Shot."""
        return Shot(self.run(["import", "-window", str(window), "-depth", "8", "ppm:-"],
                             f"a picture of window {window}", binary=True))

    def wait_for_shot(self, window, condition, what):
        """Takes pictures of the window until condition(shot) holds, and returns that shot."""
        def seen():
            self.require_running(f"while waiting for {what}")
            shot = self.shot(window)
            return shot if condition(shot) else None
        return wait_until(seen, what, WINDOW_TIMEOUT)

    def grab(self, box):
        """The RGB bytes of a screen box (x, y, width, height)."""
        x, y, width, height = box
        return self.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}",
                         "+repage", "-depth", "8", "rgb:-"], "a picture of the screen",
                        binary=True)

    # --- the end ------------------------------------------------------------------------------

    def close(self):
        # Each of these leads a process group of its own; the group also holds what a wrapper
        # started, which may outlive the wrapper.
        for proc in (self.process, self.window_manager, self.bus):
            if proc is not None:
                kill_group(proc)
        for proc in (self.process, self.window_manager, self.bus, self.xvfb):
            if proc is not None and proc.poll() is None:
                proc.kill()
            if proc is not None:
                try:
                    proc.wait(timeout=COMMAND_TIMEOUT)
                except subprocess.TimeoutExpired:
                    pass
        if self.bus is not None:
            self.bus.stdout.close()
        for log in ("program_log", "window_manager_log", "bus_log", "xvfb_log"):
            if hasattr(self, log):
                getattr(self, log).close()
        unmount_below(self.root)
        shutil.rmtree(self.root, ignore_errors=True)
