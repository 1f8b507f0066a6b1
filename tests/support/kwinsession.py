# SPDX-License-Identifier: MIT
"""Drives the real keywarden program under KWin 5.27, the compositor and window manager of KDE
Plasma, as a desktop user meets it: the program installed on PATH, its desktop file and icon in a
data folder that KWin and the program find through XDG_DATA_DIRS.

Two kinds of session, both xsession.Session with KWin in place of openbox:
- KWinWaylandSession runs kwin_wayland on its virtual backend with a rootless Xwayland; the
  program runs as a native Wayland client ("wayland") or through Xwayland ("xcb"). Input comes
  from the compositor itself, through its fake-input protocol (FakeInput): xdotool through
  Xwayland would reach X clients past KWin's own focus handling.
- KWinX11Session runs kwin_x11 as the window manager of a private Xvfb; input comes from xdotool.

Both give KWin a session bus of its own, which the program shares as in a Plasma session, and a
home of its own. What KWin makes of the windows comes from KWin itself, through its scripting
interface (windows()); pictures of the screen from its screenshot interface on Wayland and from
the X server on X11. Every wait is bounded and names what it waited for. The driver is the
subreaper of all it starts: KWin, Xwayland and whatever the bus starts for them are ended when
the session closes, also when a test fails.
"""

import json
import os
import signal
import socket
import struct
import subprocess
import time

from subreaper import become_subreaper, children
from xsession import (COMMAND_TIMEOUT, Failure, POLL_INTERVAL, Session, Shot, WINDOW_TIMEOUT,
                      end_group, read_ppm, require_running, require_tools, start_daemon,
                      wait_until)

APP_ID = "io.github.keywarden.keywarden"
SCREEN_WIDTH, SCREEN_HEIGHT = 1024, 768
# The time between the steps of a drag: a hand's, and no bound on anything.
HAND_PACE = 0.03

# KWin's configuration as a fresh user account has it, but with animations off, so that a
# window drawn is a window at rest.
KDEGLOBALS = """\
[KDE]
AnimationDurationFactor=0
"""


# --- the compositor's fake input ---------------------------------------------------------------

BTN_LEFT = 0x110
# Linux input key codes of the US layout, which KWin uses when nothing else is configured.
KEY_CODES = {"Escape": 1, "BackSpace": 14, "Tab": 15, "Return": 28, "ctrl": 29, "shift": 42,
             "alt": 56, "space": 57, "F4": 62}
for _row, _first in (("1234567890", 2), ("qwertyuiop", 16), ("asdfghjkl", 30),
                     ("zxcvbnm", 44)):
    for _i, _char in enumerate(_row):
        KEY_CODES[_char] = _first + _i


class FakeInput:
    """A Wayland client of KWin that sends input through org_kde_kwin_fake_input, as KWin's
    remote-desktop support does; KWin handles it as input from a device of its seat. It speaks
    the Wayland wire protocol itself: the requests it sends are few and fixed."""

    DISPLAY, REGISTRY = 1, 2

    def __init__(self, socket_path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(COMMAND_TIMEOUT)
        self.sock.connect(socket_path)
        self.next_id = self.REGISTRY
        self.globals = {}
        self._send(self.DISPLAY, 1, struct.pack("<I", self.REGISTRY))  # get_registry
        self.roundtrip("the compositor's list of globals")
        found = [(name, version) for name, (interface, version) in self.globals.items()
                 if interface == "org_kde_kwin_fake_input"]
        if not found:
            raise Failure("KWin offers no org_kde_kwin_fake_input to the test's client")
        name, version = found[0]
        if version < 4:
            raise Failure(f"KWin's org_kde_kwin_fake_input has version {version}; the keyboard "
                          "needs 4")
        self.fake_input = self._new_id()
        self._send(self.REGISTRY, 0, struct.pack("<I", name) + _string("org_kde_kwin_fake_input")
                   + struct.pack("<II", 4, self.fake_input))  # bind
        self._send(self.fake_input, 0, _string("keywarden tests") +
                   _string("input for the program under test"))  # authenticate
        self.roundtrip("KWin to take the fake-input device")

    def _new_id(self):
        self.next_id += 1
        return self.next_id

    def _send(self, target, opcode, payload):
        self.sock.sendall(struct.pack("<II", target, (8 + len(payload)) << 16 | opcode) + payload)

    def _read(self, size):
        data = b""
        while len(data) < size:
            chunk = self.sock.recv(size - len(data))
            if not chunk:
                raise Failure("KWin closed the fake-input client's connection")
            data += chunk
        return data

    def roundtrip(self, what):
        """Waits until KWin has handled every request sent so far (wl_display.sync)."""
        callback = self._new_id()
        self._send(self.DISPLAY, 0, struct.pack("<I", callback))
        try:
            while True:
                target, word = struct.unpack("<II", self._read(8))
                body = self._read((word >> 16) - 8)
                opcode = word & 0xffff
                if target == callback and opcode == 0:
                    return
                if target == self.DISPLAY and opcode == 0:  # error
                    object_id, code = struct.unpack("<II", body[:8])
                    raise Failure(f"KWin refused the fake-input client's request (object "
                                  f"{object_id}, error {code}: {_read_string(body[8:])})")
                if target == self.REGISTRY and opcode == 0:  # global
                    name = struct.unpack("<I", body[:4])[0]
                    interface = _read_string(body[4:])
                    length = struct.unpack("<I", body[4:8])[0]
                    version = struct.unpack("<I", body[8 + (length + 3) // 4 * 4:][:4])[0]
                    self.globals[name] = (interface, version)
        except socket.timeout:
            raise Failure(f"gave up after {COMMAND_TIMEOUT:.0f} s waiting for {what}") from None

    def move(self, x, y):
        self._send(self.fake_input, 9, struct.pack("<ii", int(x * 256), int(y * 256)))

    def button(self, pressed):
        self._send(self.fake_input, 2, struct.pack("<II", BTN_LEFT, 1 if pressed else 0))

    def key(self, code, pressed):
        self._send(self.fake_input, 10, struct.pack("<II", code, 1 if pressed else 0))

    def close(self):
        self.sock.close()


def _string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def _read_string(body):
    length = struct.unpack("<I", body[:4])[0]
    return body[4:4 + length - 1].decode(errors="replace")


def key_strokes(keys):
    """Key codes to press together for each keysym given as in xdotool: "Tab", "shift+Tab",
    "alt+F4", or one printable character of the US layout."""
    strokes = []
    for keysym in keys:
        names = keysym.split("+") if len(keysym) > 1 else [keysym]
        codes = []
        for name in names:
            if len(name) == 1 and name.isupper():
                codes += [KEY_CODES["shift"], KEY_CODES[name.lower()]]
            elif name in KEY_CODES:
                codes.append(KEY_CODES[name])
            else:
                raise Failure(f"the test's fake input knows no key {name!r}")
        strokes.append(codes)
    return strokes


# --- what KWin knows of the windows ------------------------------------------------------------

# Each query is a script of KWin's own, loaded through its scripting interface; the script prints
# its answer as one line of JSON behind a marker of the query's own, which KWin writes to its
# standard error as "js: ...".
WINDOWS_SCRIPT = """\
const found = workspace.clientList().map(w => ({
    caption: w.caption, desktopFileName: w.desktopFileName, resourceClass: w.resourceClass,
    resourceName: w.resourceName, active: w.active, modal: w.modal, transient: w.transient,
    pid: w.pid, windowId: w.windowId, internalId: w.internalId.toString(),
    frame: [w.frameGeometry.x, w.frameGeometry.y, w.frameGeometry.width, w.frameGeometry.height],
    buffer: [w.bufferGeometry.x, w.bufferGeometry.y, w.bufferGeometry.width,
             w.bufferGeometry.height],
    minimized: w.minimized, hidden: w.hidden, deleted: w.deleted}));
print("MARKER " + JSON.stringify(found));
"""
MOVE_SCRIPT = """\
for (const w of workspace.clientList())
    if (w.internalId.toString() == "@WINDOW@")
        w.frameGeometry = {x: @X@, y: @Y@, width: w.frameGeometry.width,
                           height: w.frameGeometry.height};
print("MARKER []");
"""


class KWinDesktop:
    """What both kinds of session share: the installed program, KWin's scripting, the session
    bus, the subreaper and the end. A subclass starts the display (_start_display) and KWin
    (_start_kwin), and says how input reaches them (click_at, press, type_keys) and how the
    screen is seen (screen)."""

    kwin_name = "KWin"

    def _set_up_desktop(self, prefix):
        self.prefix = os.path.abspath(prefix)
        self.program = "keywarden"  # found on PATH, as a desktop starts it
        self.data_dirs = os.path.join(self.prefix, "share") + ":/usr/local/share:/usr/share"
        self.kwin = None
        self.kwin_home = os.path.join(self.root, "kwin-home")
        os.makedirs(os.path.join(self.kwin_home, ".config"))
        with open(os.path.join(self.kwin_home, ".config", "kdeglobals"), "w") as config:
            config.write(KDEGLOBALS)
        self.scripts = 0
        self.want_session_bus = True

    def desktop_env(self):
        """The environment of a desktop session: the installed program first on PATH, its data
        folder in XDG_DATA_DIRS."""
        return {"PATH": os.path.join(self.prefix, "bin") + ":" + os.environ.get("PATH",
                                                                                "/usr/bin:/bin"),
                "XDG_DATA_DIRS": self.data_dirs}

    def kwin_env(self):
        env = dict(self.env(), **self.desktop_env(), HOME=self.kwin_home,
                   XDG_CONFIG_HOME=os.path.join(self.kwin_home, ".config"),
                   XDG_CACHE_HOME=os.path.join(self.kwin_home, ".cache"),
                   XDG_DATA_HOME=os.path.join(self.kwin_home, ".local", "share"),
                   # The test's own clients are no programs named in desktop files of their
                   # own, which KWin asks of those that take screenshots or send input.
                   KWIN_SCREENSHOT_NO_PERMISSION_CHECKS="1",
                   KWIN_WAYLAND_NO_PERMISSION_CHECKS="1")
        env.pop("QT_QPA_PLATFORM", None)
        return env

    def start(self):
        try:
            require_tools("dbus-daemon", "gdbus")
            become_subreaper()
            self._start_display()
            self._start_session_bus()
            self._start_kwin()
        except OSError as error:
            raise Failure(f"the KDE session could not start: {error}") from error

    def env(self):
        # No X display until the X server (Xvfb, or KWin's Xwayland) has named one.
        return {name: value for name, value in super().env().items() if value is not None}

    def program_env(self):
        return dict(super().program_env(), **self.desktop_env())

    def kwin_log_text(self, start=0):
        """What KWin wrote to its standard output and error, from the byte `start` on."""
        self.kwin_log.flush()
        with open(self.kwin_log.name, "rb") as log:
            log.seek(start)
            return log.read().decode(errors="replace")

    def require_kwin_running(self, when):
        require_running(self.kwin, self.kwin_name, self.kwin_log, when)

    def gdbus(self, argv, what):
        return self.run(["gdbus", "call", "--session", *argv], what)

    def wait_for_kwin_on_bus(self):
        def owned():
            self.require_kwin_running("before it took its name on the session bus")
            done = subprocess.run(
                ["gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o",
                 "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.NameHasOwner",
                 "org.kde.KWin"], capture_output=True, text=True, env=self.env(),
                timeout=COMMAND_TIMEOUT)
            return "true" in done.stdout
        wait_until(owned, f"{self.kwin_name} to take the name org.kde.KWin on the session bus",
                   WINDOW_TIMEOUT)

    def script(self, source, what):
        """Runs a script in KWin and returns what it printed as JSON."""
        self.require_kwin_running(f"before {what}")
        self.scripts += 1
        plugin = f"keywarden-test-{self.scripts}"
        marker = f"KEYWARDEN-{os.getpid()}-{self.scripts}"
        path = os.path.join(self.root, f"{plugin}.js")
        with open(path, "w") as script:
            script.write(source.replace("MARKER", marker))
        start = os.path.getsize(self.kwin_log.name)
        self.gdbus(["-d", "org.kde.KWin", "-o", "/Scripting", "-m",
                    "org.kde.kwin.Scripting.loadScript", path, plugin], f"KWin to load {what}")
        self.gdbus(["-d", "org.kde.KWin", "-o", "/Scripting", "-m",
                    "org.kde.kwin.Scripting.start"], f"KWin to run {what}")
        prefix = f"js: {marker} "

        def answered():
            self.require_kwin_running(f"while it ran {what}")
            for line in self.kwin_log_text(start).splitlines():
                if line.startswith(prefix):
                    return line[len(prefix):]
                if line.startswith(f"kwin_scripting: {path}:"):
                    raise Failure(f"KWin could not run {what}: {line}")
            return None
        answer = wait_until(answered, f"KWin's answer to {what}", WINDOW_TIMEOUT)
        self.gdbus(["-d", "org.kde.KWin", "-o", "/Scripting", "-m",
                    "org.kde.kwin.Scripting.unloadScript", plugin], f"KWin to unload {what}")
        try:
            return json.loads(answer)
        except ValueError:
            raise Failure(f"KWin answered {what} with no JSON: {answer}") from None

    def windows(self):
        """The program's windows as KWin knows them, as WINDOWS_SCRIPT gives them: caption,
        desktopFileName, resourceClass, active, modal, frame and buffer (x, y, width, height:
        the frame with KWin's decoration, and what the client draws)..."""
        pid = self.process.pid if self.process else None
        return [w for w in self.script(WINDOWS_SCRIPT, "a list of the windows")
                if w["pid"] == pid and not w["deleted"]]

    def kwin_window(self, title):
        """Waits until KWin manages exactly one window of the program with this caption, shown,
        and returns what KWin knows of it."""
        return self.wait_for_one(
            lambda: [w for w in self.windows() if w["caption"] == title and not w["hidden"]
                     and not w["minimized"]], f"KWin to manage the window \"{title}\"",
            f"windows captioned \"{title}\"")

    def wait_kwin_window_gone(self, title, what):
        wait_until(lambda: not [w for w in self.windows()
                                if w["caption"] == title and not w["hidden"]], what,
                   WINDOW_TIMEOUT)

    def active_caption(self):
        active = [w["caption"] for w in self.windows() if w["active"]]
        return active[0] if active else None

    def wait_active(self, title, what):
        wait_until(lambda: self.active_caption() == title, what, WINDOW_TIMEOUT)

    def move_window(self, window, x, y):
        """Moves a window's frame to x, y as KWin does at the end of a move by the user."""
        source = MOVE_SCRIPT.replace("@WINDOW@", window["internalId"]).replace(
            "@X@", str(x)).replace("@Y@", str(y))
        self.script(source, f"a move of the window \"{window['caption']}\"")

    def close(self):
        # The program first, so that it does not see its desktop go; then KWin's process group
        # (Xwayland, what it starts) and the bus; then whatever else reached the subreaper.
        for proc in (self.process, self.kwin):
            if proc is not None:
                end_group(proc)
        if getattr(self, "fake", None) is not None:
            self.fake.close()
        if hasattr(self, "kwin_log"):
            self.kwin_log.close()
        super().close()
        for pid in children():
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass


class KWinX11Session(KWinDesktop, Session):
    """kwin_x11 managing a private Xvfb; prefix: where the program is installed."""

    kwin_name = "kwin_x11"

    def __init__(self, program, passwd_tool, output_dir, prefix):
        super().__init__(program, passwd_tool, output_dir)
        self._set_up_desktop(prefix)

    def _start_display(self):
        # Before the bus, so that what the bus starts for KWin (kglobalaccel) has the display.
        require_tools("kwin_x11", "Xvfb", "xdotool", "xprop", "xwininfo", "import")
        self._start_xvfb()

    def _start_kwin(self):
        # Without compositing: the X server has no GPU behind it, and the frames and title bars
        # that the tests read are KWin's decorations all the same.
        self.kwin, self.kwin_log = start_daemon(
            ["kwin_x11", "--replace"], os.path.join(self.output_dir, "kwin_x11.log"),
            dict(self.kwin_env(), KWIN_COMPOSE="N"), self.root)

        def managing():
            self.require_kwin_running("before it managed the screen")
            check = self.window_ids(None, "_NET_SUPPORTING_WM_CHECK")
            return check and "KWin" in self._xprop(["-id", str(check[0]), "_NET_WM_NAME"])
        wait_until(managing, "kwin_x11 to manage the screen", WINDOW_TIMEOUT)
        self.wait_for_kwin_on_bus()

    # Input through the X server, where kwin_x11 sees it as the user's.
    def click_at(self, point, what, on_frame=False):
        self.require_running(f"before a click on {what}")
        self.run(["xdotool", "mousemove", str(point[0]), str(point[1]), "click", "1"],
                 f"a click on {what}")

    def drag(self, start, end, what, steps=20):
        """Presses the button at start, moves the pointer to end in steps, as a hand drags, and
        lets go there."""
        self.run(["xdotool", "mousemove", str(start[0]), str(start[1]), "mousedown", "1"],
                 f"the press that starts {what}")
        for step in range(1, steps + 1):
            self.run(["xdotool", "mousemove", str(start[0] + (end[0] - start[0]) * step // steps),
                      str(start[1] + (end[1] - start[1]) * step // steps)], what)
        self.run(["xdotool", "mouseup", "1"], f"the end of {what}")

    def press(self, *keys):
        """Keys to whatever window has the input focus."""
        self.run(["xdotool", "key", "--delay", "30", *keys], f"the keys {' '.join(keys)}")

    def type_keys(self, text):
        self.run(["xdotool", "type", "--delay", "30", "--", text], "typing")

    def screen(self, name):
        return read_ppm(self.screenshot(name))


class KWinWaylandSession(KWinDesktop, Session):
    """kwin_wayland on its virtual backend, with Xwayland; platform: "wayland" to run the
    program as a native Wayland client, "xcb" to run it through Xwayland; prefix: where the
    program is installed; kwin_wayland: a copy of kwin_wayland without file capabilities."""

    kwin_name = "kwin_wayland"

    def __init__(self, program, passwd_tool, output_dir, prefix, kwin_wayland, platform):
        super().__init__(program, passwd_tool, output_dir)
        self._set_up_desktop(prefix)
        self.kwin_wayland = os.path.abspath(kwin_wayland)
        self.platform = platform
        self.socket = "wayland-keywarden"
        self.fake = None

    def _start_display(self):
        pass  # KWin starts Xwayland itself

    def _start_kwin(self):
        require_tools("Xwayland")
        if not os.access(self.kwin_wayland, os.X_OK):
            raise Failure(f"{self.kwin_wayland} is no program (the test set-up copies "
                          f"kwin_wayland there)")
        # KWin starts the programs named on its command line once Wayland and Xwayland take
        # clients; this one writes the X display that KWin chose for Xwayland, and ends.
        ready = os.path.join(self.root, "ready")
        announce = f"sh -c 'printf \"%s\\n\" \"$DISPLAY\" > {ready}.new && mv {ready}.new {ready}'"
        self.kwin, self.kwin_log = start_daemon(
            [self.kwin_wayland, "--virtual", "--xwayland", f"--socket={self.socket}",
             f"--width={SCREEN_WIDTH}", f"--height={SCREEN_HEIGHT}", "--no-lockscreen",
             "--no-global-shortcuts", "--no-kactivities", announce],
            os.path.join(self.output_dir, "kwin_wayland.log"), self.kwin_env(), self.root)

        def announced():
            self.require_kwin_running("before Xwayland took clients")
            if not os.path.exists(ready):
                return None
            with open(ready) as text:
                return text.read().strip()
        self.display = wait_until(announced, "kwin_wayland to start Wayland and Xwayland",
                                  WINDOW_TIMEOUT)
        if not self.display:
            raise Failure("kwin_wayland started its programs without an X display")
        self.wait_for_kwin_on_bus()
        self.fake = FakeInput(os.path.join(self.runtime_dir, self.socket))

    def env(self):
        return dict(super().env(), WAYLAND_DISPLAY=self.socket)

    def program_env(self):
        env = super().program_env()
        env["QT_QPA_PLATFORM"] = self.platform
        return env

    # Input through KWin's fake-input device.
    def click_at(self, point, what, on_frame=False):
        """A click at a point of the screen; on_frame: on what KWin draws itself (a title
        bar), not on a client's window."""
        self.require_running(f"before a click on {what}")
        x, y = point
        self.fake.move(x, y)
        self.fake.roundtrip(f"the pointer to move to {what}")
        if self.platform == "xcb" and not on_frame:
            # Xwayland moves its own pointer when KWin's motion reaches it; now and then, over
            # a window that has just moved, KWin passes the motion on only once the pointer
            # moves again. A press that came sooner would miss the window.
            deadline = time.monotonic() + WINDOW_TIMEOUT
            nudge = 1
            while self.x_pointer() != (x, y):
                if time.monotonic() > deadline:
                    raise Failure(f"gave up after {WINDOW_TIMEOUT:.0f} s waiting for Xwayland's "
                                  f"pointer to reach {what} at {x}, {y}")
                time.sleep(POLL_INTERVAL)
                nudge = -nudge
                self.fake.move(x + nudge, y)
                self.fake.move(x, y)
                self.fake.roundtrip(f"the pointer to move to {what}")
        self.fake.button(True)
        self.fake.button(False)
        self.fake.roundtrip(f"a click on {what}")

    def drag(self, start, end, what, steps=20):
        """Presses the button at start, moves the pointer to end in steps, as a hand drags, and
        lets go there."""
        # At a hand's pace: KWin takes a press and motions that come in one burst, with no
        # time between them, for a click.
        self.fake.move(start[0] + 1, start[1])
        self.fake.move(*start)
        self.fake.roundtrip(f"the pointer to move to the start of {what}")
        time.sleep(HAND_PACE)
        self.fake.button(True)
        self.fake.roundtrip(f"the press that starts {what}")
        for step in range(1, steps + 1):
            time.sleep(HAND_PACE)
            self.fake.move(start[0] + (end[0] - start[0]) * step // steps,
                           start[1] + (end[1] - start[1]) * step // steps)
            self.fake.roundtrip(what)
        time.sleep(HAND_PACE)
        self.fake.button(False)
        self.fake.roundtrip(f"the end of {what}")

    def x_pointer(self):
        out = self.run(["xdotool", "getmouselocation", "--shell"], "Xwayland's pointer")
        place = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(place.get("X", -1)), int(place.get("Y", -1))

    def press(self, *keys):
        """Keys to whatever window KWin gives the keyboard."""
        for codes in key_strokes(keys):
            for code in codes:
                self.fake.key(code, True)
            for code in reversed(codes):
                self.fake.key(code, False)
            self.fake.roundtrip(f"the keys {' '.join(keys)}")
            time.sleep(0.03)

    def type_keys(self, text):
        self.press(*text)

    def screen(self, name):
        """KWin's whole output as a Shot, kept in the output folder under `name`."""
        shot = kwin_screenshot(self, (0, 0, SCREEN_WIDTH, SCREEN_HEIGHT))
        path = os.path.join(self.output_dir, name)
        with open(path, "wb") as picture:
            picture.write(b"P6\n%d %d\n255\n" % (shot.width, shot.height) + shot.pixels)
        return shot


SCREENSHOT_CLIENT = """\
import os
import sys
import threading
from gi.repository import Gio, GLib

# KWin writes the picture into the pipe while the call is under way: read it meanwhile.
read_end, write_end = os.pipe()
chunks = []
def read_all():
    while chunk := os.read(read_end, 1 << 20):
        chunks.append(chunk)
reader = threading.Thread(target=read_all)
reader.start()
fds = Gio.UnixFDList.new()
index = fds.append(write_end)
os.close(write_end)
area = tuple(map(int, sys.argv[1:5]))
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
reply, _ = bus.call_with_unix_fd_list_sync(
    "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureArea",
    GLib.Variant("(iiuua{sv}h)", (*area, {}, index)), None, Gio.DBusCallFlags.NONE, 20000, fds,
    None)
del fds
reader.join(20)
if reader.is_alive():
    sys.exit("KWin did not close the screenshot pipe")
info = reply.unpack()[0]
sys.stdout.buffer.write(b"%d %d %d %d\\n" % (info["width"], info["height"], info["stride"],
                                             info["format"]) + b"".join(chunks))
"""


def kwin_screenshot(session, area):
    """A picture of a screen area (x, y, width, height) through KWin's ScreenShot2 interface,
    which writes the raw image into a pipe, as a Shot."""
    script = os.path.join(session.root, "screenshot.py")
    if not os.path.exists(script):
        with open(script, "w") as client:
            client.write(SCREENSHOT_CLIENT)
    # Debian's own interpreter, which python3-gi serves.
    raw = session.run(["/usr/bin/python3", script, *map(str, area)],
                      "a screenshot through KWin's ScreenShot2", binary=True)
    header, data = raw.split(b"\n", 1)
    width, height, stride, image_format = map(int, header.split())
    # QImage::Format_ARGB32 (5), _ARGB32_Premultiplied (6) or _RGB32 (4): B, G, R, A bytes.
    if image_format not in (4, 5, 6):
        raise Failure(f"KWin's screenshot has the image format {image_format}")
    if len(data) < stride * height:
        raise Failure(f"KWin's screenshot holds {len(data)} bytes; {width}x{height} at a stride "
                      f"of {stride} needs {stride * height}")
    rgb = bytearray(width * height * 3)
    for row in range(height):
        line = data[row * stride:row * stride + width * 4]
        out = slice(row * width * 3, (row + 1) * width * 3)
        part = bytearray(width * 3)
        part[0::3], part[1::3], part[2::3] = line[2::4], line[1::4], line[0::4]
        rgb[out] = part
    return Shot(b"P6\n%d %d\n255\n" % (width, height) + bytes(rgb))
