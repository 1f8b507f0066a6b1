# SPDX-License-Identifier: MIT
"""Drives the real keywarden program under GNOME's own window managers, for tests.

MutterX11Session: an xsession.Session whose private Xvfb is managed by mutter --x11, GNOME's
window manager on X11, instead of openbox.

GnomeShellSession: gnome-shell 43 as a headless Wayland compositor (--headless --wayland) with
one virtual monitor and its own Xwayland. The program runs as a native Wayland client of it
("wayland") or as an X11 client of its Xwayland ("xwayland"). The shell reads no configuration
of the machine or the user: it gets a home of its own, its settings from a keyfile written here,
a private session bus that also stands in for the system bus, and a small extension of the
test's own that turns on the shell's unsafe mode, without which it answers neither Eval nor
screenshots. Through Eval the session reads what the shell makes of the windows (places, focus,
the app its window tracker finds for them) and gives input as the compositor's own virtual
pointer and keyboard, which reach a window as a user's input does: xdotool through Xwayland
would bypass the compositor's focus.

On request the shell's session also runs the desktop's settings portal (xdg-desktop-portal with
GNOME's backends), as a GNOME login does, so that what is set with gsettings in the shell's
settings reaches the program through the portal as on a desktop.

Both sessions run the program installed (`cmake --install` into a prefix): found on PATH by its
name, with its desktop entry and icons in the prefix's share folder, which leads XDG_DATA_DIRS.
Every wait is bounded and says what it waited for; everything that a session started is ended
when it closes, also when a test fails.
"""

import json
import os
import re
import signal
import subprocess
import sys
import time

from subreaper import become_subreaper, children
from xsession import (COMMAND_TIMEOUT, Failure, Session, WINDOW_TIMEOUT, end_group, kill_group,
                      pixels, read_ppm, require_running, require_tools, start_daemon, wait_until)

APP_ID = "io.github.keywarden.keywarden"
EXTENSION_UUID = "unsafe-mode@tests.keywarden.github.io"
EXTENSION_METADATA = {
    "uuid": EXTENSION_UUID,
    "name": "Unsafe mode for Keywarden's tests",
    "description": "Lets the test driver use Eval and take screenshots.",
    "shell-version": ["43"],
}
# The shell starts in the overview; the tests want the desktop, as after a first click.
EXTENSION_JS = """\
// SPDX-License-Identifier: MIT
const Main = imports.ui.main;

class Extension {
    enable() {
        global.context.unsafe_mode = true;
        if (Main.layoutManager._startingUp)
            this._started = Main.layoutManager.connect('startup-complete',
                () => Main.overview.hide());
        else
            Main.overview.hide();
    }

    disable() {
        global.context.unsafe_mode = false;
        if (this._started)
            Main.layoutManager.disconnect(this._started);
    }
}

function init() {
    return new Extension();
}
"""
# One workspace, no animations, and nothing that a user's session would start on its own.
SHELL_SETTINGS = f"""\
[org/gnome/shell]
enabled-extensions=['{EXTENSION_UUID}']
disable-user-extensions=false
welcome-dialog-last-shown-version='999'
[org/gnome/mutter]
dynamic-workspaces=false
[org/gnome/desktop/wm/preferences]
num-workspaces=1
[org/gnome/desktop/interface]
enable-animations=false
[org/gnome/desktop/notifications]
show-banners=false
[org/gnome/desktop/a11y/applications]
screen-keyboard-enabled=false
"""


def desktop_entry(prefix):
    """The keys of the installed desktop entry's [Desktop Entry] group."""
    path = os.path.join(prefix, "share", "applications", APP_ID + ".desktop")
    keys, group = {}, None
    with open(path, encoding="utf-8") as entry:
        for line in entry:
            line = line.strip()
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                keys[key.strip()] = value.strip()
    return keys


class Installed:
    """What the sessions share: the program as installed in a prefix, on PATH by its name, with
    the prefix's share folder first in XDG_DATA_DIRS; the desktop's own programs keep their
    settings in a home apart from the program's."""

    def _installed(self, program):
        self.prefix = os.path.dirname(os.path.dirname(os.path.abspath(program)))
        if not os.path.exists(os.path.join(self.prefix, "share", "applications",
                                           APP_ID + ".desktop")):
            raise Failure(f"no desktop entry {APP_ID}.desktop installed in {self.prefix}/share/"
                          "applications: the program is to be run installed")
        self.desktop_root = os.path.join(self.root, "desktop")
        self.desktop_home = os.path.join(self.desktop_root, "home")
        os.makedirs(os.path.join(self.desktop_home, ".config", "glib-2.0", "settings"))
        with open(os.path.join(self.desktop_home, ".config", "glib-2.0", "settings", "keyfile"),
                  "w") as keyfile:
            keyfile.write(SHELL_SETTINGS)

    def installed_env(self, env):
        env["PATH"] = os.path.join(self.prefix, "bin") + os.pathsep + env["PATH"]
        env["XDG_DATA_DIRS"] = os.path.join(self.prefix, "share") + ":/usr/local/share:/usr/share"
        return env

    def desktop_env(self):
        """The environment of the window manager or the shell: a home of its own, and its
        settings from the keyfile."""
        return dict(self.env(), HOME=self.desktop_home,
                    XDG_CONFIG_HOME=os.path.join(self.desktop_home, ".config"),
                    XDG_CACHE_HOME=os.path.join(self.desktop_home, ".cache"),
                    XDG_DATA_HOME=os.path.join(self.desktop_home, ".local", "share"),
                    GSETTINGS_BACKEND="keyfile", NO_AT_BRIDGE="1")

    def start_program(self, wrapper=()):
        # By its name, as the desktop entry's Exec starts it.
        self.program = "keywarden"
        super().start_program(wrapper)


class MutterX11Session(Installed, Session):
    """mutter --x11 manages the private Xvfb; a private session bus serves it and the
    program."""

    def __init__(self, program, passwd_tool, output_dir):
        super().__init__(program, passwd_tool, output_dir, session_bus=True)
        self._installed(program)

    def start(self):
        require_tools("Xvfb", "xdotool", "xwininfo", "xprop", "import", "mutter")
        self._start_xvfb()
        self._start_session_bus()
        self._start_mutter()

    def env(self):
        return self.installed_env(super().env())

    def _start_mutter(self):
        self.window_manager, self.window_manager_log = start_daemon(
            ["mutter", "--x11", "--sm-disable", "--display", self.display],
            os.path.join(self.output_dir, "mutter.log"), self.desktop_env(), self.desktop_root)

        def managing():
            require_running(self.window_manager, "mutter", self.window_manager_log,
                            "before it managed the screen")
            check = self.window_ids(None, "_NET_SUPPORTING_WM_CHECK")
            # The last that mutter sets up: the workspaces, which window_manager_caught_up uses.
            return (check and "Mutter" in self.property_text(check[0], "_NET_WM_NAME")
                    and self.cardinals(None, "_NET_NUMBER_OF_DESKTOPS"))
        wait_until(managing, "mutter to manage the screen", WINDOW_TIMEOUT)


# mutter draws no decorations for Wayland clients; Qt's own (its "bradient" plugin) are a 30 px
# title bar and 3 px borders, left, top, right, bottom.
QT_WAYLAND_DECORATION = (3, 30, 3, 3)


class ShellWindow:
    """One window as gnome-shell sees it: its id, title, WM_CLASS or app id, the id of the app
    that the window tracker finds for it, its frame and client area on the monitor, whether it
    has the keyboard focus, and its X window id when it is an Xwayland client."""

    def __init__(self, fields):
        self.id = fields["id"]
        self.title = fields["title"]
        self.wm_class = fields["wmClass"]
        self.app = fields["app"]
        self.frame = tuple(fields["frame"])
        self.client = tuple(fields["client"])
        if fields["xid"] is None:
            # A Wayland window's frame is its surface, which holds the toolkit's decorations.
            x, y, width, height = self.frame
            left, top, right, bottom = QT_WAYLAND_DECORATION
            self.client = (x + left, y + top, width - left - right, height - top - bottom)
        self.focus = fields["focus"]
        self.xid = fields["xid"]
        self.transient_for = fields["transientFor"]

    def __repr__(self):
        return f"window {self.id} \"{self.title}\" at {self.frame}"


LIST_WINDOWS = """(() => {
    const tracker = imports.gi.Shell.WindowTracker.get_default();
    return global.get_window_actors().filter(actor => actor.visible).map(actor => {
        const w = actor.meta_window;
        const frame = w.get_frame_rect();
        const x11 = w.get_client_type() === imports.gi.Meta.WindowClientType.X11;
        const client = x11 ? w.frame_rect_to_client_rect(frame) : frame;
        const app = tracker.get_window_app(w);
        const owner = w.get_transient_for();
        return {id: w.get_id(), title: w.get_title(), wmClass: w.get_wm_class(),
                app: app ? app.get_id() : null, focus: w.has_focus(),
                frame: [frame.x, frame.y, frame.width, frame.height],
                client: [client.x, client.y, client.width, client.height],
                xid: x11 ? Number(w.get_description()) : null,
                transientFor: owner ? owner.get_id() : null};
    });
})()"""

# The compositor's own input devices, made once and kept on the shell's global object.
INPUT = """(() => {
    const Clutter = imports.gi.Clutter;
    const seat = Clutter.get_default_backend().get_default_seat();
    if (!global._keywardenPointer) {
        global._keywardenPointer =
            seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
        global._keywardenKeyboard =
            seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
    }
    const pointer = global._keywardenPointer, keyboard = global._keywardenKeyboard;
    const now = () => imports.gi.GLib.get_monotonic_time();
    %s
    return true;
})()"""


# How long a click holds the button down.
CLICK_HOLD = 0.15
SHELL_END_TIMEOUT = 10


class GnomeShellSession(Installed, Session):
    """platform: "wayland" (the program is a native Wayland client) or "xwayland" (an X11
    client of the shell's Xwayland)."""

    monitor = (1280, 800)

    def __init__(self, program, passwd_tool, output_dir, platform, portal=False):
        super().__init__(program, passwd_tool, output_dir, session_bus=True)
        self._installed(program)
        self.platform = platform
        self.want_portal = portal
        self.socket = "wayland-keywarden"
        self.shell = None
        self.portal = None
        self.xauthority = None

    def start(self):
        require_tools("gnome-shell", "dbus-daemon", "dbus-send", "Xwayland", "xprop",
                      "convert")
        # The shell starts Xwayland and the bus starts services for the shell; whatever of
        # them detaches becomes this driver's child, ended at the close.
        become_subreaper()
        extension = os.path.join(self.desktop_home, ".local", "share", "gnome-shell",
                                 "extensions", EXTENSION_UUID)
        os.makedirs(extension)
        with open(os.path.join(extension, "metadata.json"), "w") as metadata:
            json.dump(EXTENSION_METADATA, metadata)
        with open(os.path.join(extension, "extension.js"), "w") as script:
            script.write(EXTENSION_JS)
        self._start_session_bus()
        self._start_shell()
        if self.want_portal:
            self._start_portal()

    def env(self):
        env = self.installed_env(super().env())
        for name, value in (("DISPLAY", self.display), ("XAUTHORITY", self.xauthority)):
            if value:
                env[name] = value
            else:
                env.pop(name, None)
        return env

    def program_env(self):
        env = self.env()
        if self.platform == "wayland":
            env.pop("DISPLAY", None)
            env.pop("XAUTHORITY", None)
            env.update(QT_QPA_PLATFORM="wayland", WAYLAND_DISPLAY=self.socket)
        else:
            env.update(QT_QPA_PLATFORM="xcb")
        return env

    def _start_shell(self):
        env = self.desktop_env()
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.bus_address
        env["XDG_SESSION_TYPE"] = "wayland"
        width, height = self.monitor
        self.shell, self.shell_log = start_daemon(
            ["gnome-shell", "--headless", "--wayland", "--sm-disable",
             "--virtual-monitor", f"{width}x{height}", "--wayland-display", self.socket],
            os.path.join(self.output_dir, "gnome-shell.log"), env, self.desktop_root)

        def ready():
            require_running(self.shell, "gnome-shell", self.shell_log, "at start")
            answer = self._eval_answer("[imports.ui.main.layoutManager._startingUp,"
                                       " imports.ui.main.overview.visible,"
                                       " imports.gi.GLib.getenv('DISPLAY'),"
                                       " imports.gi.GLib.getenv('XAUTHORITY')]")
            if answer is None:
                return None
            starting, overview, display, xauthority = answer
            return None if starting or overview or not display else (display, xauthority)
        self.display, self.xauthority = wait_until(
            ready, "gnome-shell to start, with its extension, and leave the overview",
            WINDOW_TIMEOUT)
        wait_until(lambda: self._xprop(["-root", "_NET_SUPPORTING_WM_CHECK"]),
                   f"the shell's Xwayland on {self.display} to take clients", WINDOW_TIMEOUT)
        # The input devices now, long before the first input: the seat takes a new keyboard
        # only once it has set up its keymap.
        self._input("", "the compositor's virtual pointer and keyboard to be made")

    def portal_env(self):
        """What the portal and the backends that the bus starts for it see, as gnome-session
        gives them: the desktop's home and settings, its Wayland display, the desktop's name."""
        return dict(self.desktop_env(), WAYLAND_DISPLAY=self.socket, XDG_CURRENT_DESKTOP="GNOME",
                    XDG_SESSION_TYPE="wayland")

    def _start_portal(self):
        require_tools("/usr/libexec/xdg-desktop-portal", "gsettings")
        env = self.portal_env()
        pairs = ",".join(f"{name},{value}" for name, value in env.items()
                         if name not in ("PATH", "DBUS_SESSION_BUS_ADDRESS"))
        done = self._call(["--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.UpdateActivationEnvironment",
                           f"dict:string:string:{pairs}"], "the bus's activation environment")
        if done.returncode != 0:
            raise Failure(f"the bus took no activation environment: {done.stderr.strip()}")
        self.portal, self.portal_log = start_daemon(
            ["/usr/libexec/xdg-desktop-portal", "--replace"],
            os.path.join(self.output_dir, "xdg-desktop-portal.log"), env, self.desktop_root)

        def answers():
            require_running(self.portal, "xdg-desktop-portal", self.portal_log, "at start")
            return self.portal_setting("org.gnome.desktop.interface", "text-scaling-factor")
        wait_until(answers, "the settings portal to give the desktop's text scaling",
                   WINDOW_TIMEOUT)

    def portal_setting(self, namespace, key):
        """The value that the settings portal gives, as dbus-send prints it; None when it gives
        none."""
        done = self._call(["--dest=org.freedesktop.portal.Desktop",
                           "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.Settings.Read", f"string:{namespace}",
                           f"string:{key}"], "the settings portal")
        values = re.findall(r"variant\s+\w+\s+(\S+)\s*$", done.stdout.strip())
        return values[-1] if done.returncode == 0 and values else None

    def set_desktop_setting(self, schema, key, value):
        """Sets one of the desktop's settings with gsettings, in the desktop's own settings, and
        waits until the portal gives it."""
        done = subprocess.run(["gsettings", "set", schema, key, value], capture_output=True,
                              text=True, env=self.desktop_env(), timeout=COMMAND_TIMEOUT)
        if done.returncode != 0:
            raise Failure(f"gsettings set {schema} {key} {value} failed: {done.stderr.strip()}")
        if self.portal is not None:
            wait_until(lambda: self.portal_setting(schema, key) == value,
                       f"the settings portal to give {key} {value}", WINDOW_TIMEOUT)

    # --- the shell's own interfaces -----------------------------------------------------------

    def _call(self, argv, what):
        try:
            done = subprocess.run(["dbus-send", "--session", "--print-reply", "--reply-timeout="
                                   f"{int(COMMAND_TIMEOUT * 1000)}", *argv],
                                  capture_output=True, text=True, env=self.env(),
                                  timeout=COMMAND_TIMEOUT + 5)
        except subprocess.TimeoutExpired:
            raise Failure(f"gave up after {COMMAND_TIMEOUT:.0f} s waiting for {what}") from None
        return done

    def _eval_answer(self, code):
        """The shell's answer to Eval, decoded from JSON; None while the shell does not answer
        Eval yet (not up, or not yet in unsafe mode)."""
        done = self._call(["--dest=org.gnome.Shell", "/org/gnome/Shell",
                           "org.gnome.Shell.Eval", "string:" + code], "the shell's Eval")
        match = re.search(r'boolean (true|false)\s+string "(.*)"\s*$', done.stdout, re.DOTALL)
        if done.returncode != 0 or not match or match.group(1) != "true":
            return None
        return json.loads(match.group(2)) if match.group(2) else None

    def eval(self, code, what):
        """Runs JavaScript in the shell; its result, decoded from JSON."""
        done = self._call(["--dest=org.gnome.Shell", "/org/gnome/Shell",
                           "org.gnome.Shell.Eval", "string:" + code], what)
        match = re.search(r'boolean (true|false)\s+string "(.*)"\s*$', done.stdout, re.DOTALL)
        if done.returncode != 0 or not match:
            raise Failure(f"the shell's Eval failed for {what}: "
                          f"{(done.stderr or done.stdout).strip()}")
        if match.group(1) != "true":
            raise Failure(f"the shell's Eval of {what} raised: {match.group(2)}")
        return json.loads(match.group(2)) if match.group(2) else None

    def shell_windows(self):
        return [ShellWindow(fields) for fields in self.eval(LIST_WINDOWS, "the list of windows")]

    def window_titled(self, title):
        """The shell's windows titled `title` that it has placed and shows."""
        return [w for w in self.shell_windows() if w.title == title and w.frame[2] > 0]

    def find_shell_window(self, title):
        """Waits until the shell shows exactly one window titled `title`, and until it has drawn
        its first frame: the corners of its client area in the program's black ground. Returns
        it as a ShellWindow."""
        what = f"the window \"{title}\""
        self.wait_for_one(lambda: self.window_titled(title), what, f"windows titled \"{title}\"")

        def drawn():
            self.require_running(f"while waiting for {what} to be drawn")
            windows = self.window_titled(title)
            if len(windows) != 1:
                return None
            x, y, width, height = windows[0].client
            shot = self.screen("last-screen.png")
            corners = [shot.at(x + 2, y + 2), shot.at(x + width - 3, y + height - 3)]
            return windows[0] if all(max(rgb) < 16 for rgb in corners) else None
        return wait_until(drawn, f"{what} to be drawn", WINDOW_TIMEOUT)

    def wait_shell_window_gone(self, title, what):
        wait_until(lambda: not self.window_titled(title), what, WINDOW_TIMEOUT)

    def wait_drawn_again(self, what):
        """Waits until the shell has drawn a new frame. Input that reaches the shell is taken at
        the start of its next frame, before that frame lays the windows out: until a frame has
        been drawn since a window moved, a click goes by where it was before."""
        self.eval("""(() => {
            global._keywardenDrawn = false;
            const id = global.stage.connect('after-paint', () => {
                global._keywardenDrawn = true;
                global.stage.disconnect(id);
            });
            global.stage.queue_redraw();
        })()""", f"a frame after {what}")
        wait_until(lambda: self.eval("global._keywardenDrawn", f"the frame after {what}"),
                   f"the shell to draw a frame after {what}", WINDOW_TIMEOUT)

    def screen(self, name):
        """A screenshot of the monitor, by the shell, kept in the output folder; a Shot."""
        path = os.path.join(self.output_dir, name)
        done = self._call(["--dest=org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                           "org.gnome.Shell.Screenshot.Screenshot", "boolean:false",
                           "boolean:false", "string:" + path], "a screenshot by the shell")
        if done.returncode != 0 or "boolean true" not in done.stdout:
            raise Failure(f"the shell took no screenshot: {(done.stderr or done.stdout).strip()}")
        return read_ppm(path)

    # --- input --------------------------------------------------------------------------------

    def _input(self, steps, what):
        if self.process is not None:
            self.require_running(f"before {what}")
        self.eval(INPUT % steps, what)

    def click_at(self, point, what):
        """A click as a hand gives it: the button is let go a moment after the press, not in
        the same batch of events (what a program does on the press can tell them apart)."""
        x, y = point
        self._input(f"""
    pointer.notify_absolute_motion(now(), {x}, {y});
    pointer.notify_button(now(), Clutter.BUTTON_PRIMARY, Clutter.ButtonState.PRESSED);""",
                    f"a press on {what}")
        time.sleep(CLICK_HOLD)
        self._input("""
    pointer.notify_button(now(), Clutter.BUTTON_PRIMARY, Clutter.ButtonState.RELEASED);""",
                    f"the end of a click on {what}")

    def control_point(self, window, place):
        """The middle of a control at its designed place in twips, in a ShellWindow."""
        x, y, _, _ = window.client
        left, top, width, height = place
        return x + pixels(left) + pixels(width) // 2, y + pixels(top) + pixels(height) // 2

    def click_control(self, window, place, what):
        self.click_at(self.control_point(window, place), what)

    def type_keys(self, text):
        """Types the text with the compositor's keyboard, to whichever window has the focus."""
        codes = ", ".join(str(ord(c)) for c in text)
        self._input(f"""
    for (const code of [{codes}]) {{
        const keyval = Clutter.unicode_to_keysym(code);
        keyboard.notify_keyval(now(), keyval, Clutter.KeyState.PRESSED);
        keyboard.notify_keyval(now(), keyval, Clutter.KeyState.RELEASED);
    }}""", "typing")

    def press(self, keyval_name):
        """Presses and lets go one key, named as Clutter names it (Return, Tab...)."""
        self._input(f"""
    keyboard.notify_keyval(now(), Clutter.KEY_{keyval_name}, Clutter.KeyState.PRESSED);
    keyboard.notify_keyval(now(), Clutter.KEY_{keyval_name}, Clutter.KeyState.RELEASED);""",
                    f"the key {keyval_name}")

    # --- the end ------------------------------------------------------------------------------

    def close(self):
        # The program first, so that it does not see its compositor go.
        if self.process is not None:
            kill_group(self.process)
        if self.portal is not None:
            end_group(self.portal)
            self.portal_log.close()
        if self.shell is not None:
            # Asked to end first, the shell ends its Xwayland and takes away the X sockets and
            # lock files that it made for it in /tmp; then whatever is left of its group.
            if self.shell.poll() is None:
                self.shell.terminate()
                try:
                    self.shell.wait(timeout=SHELL_END_TIMEOUT)
                except subprocess.TimeoutExpired:
                    print(f"gnome-shell did not end within {SHELL_END_TIMEOUT} s of SIGTERM; "
                          "killed", file=sys.stderr)
            end_group(self.shell)
        if hasattr(self, "shell_log"):
            self.shell_log.close()
        super().close()
        for pid, command in children(zombies=False).items():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        # Reaped, so that no zombie outlives the session; bounded like every wait.
        try:
            wait_until(lambda: not self._reap(), "the session's processes to be reaped",
                       WINDOW_TIMEOUT)
        except Failure as failure:
            print(f"the session's end: {failure}", file=sys.stderr)

    @staticmethod
    def _reap():
        """Reaps ended children; true while some are still left."""
        while True:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return False
            if pid == 0:
                return True
