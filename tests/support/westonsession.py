# SPDX-License-Identifier: MIT
"""Drives the real keywarden program natively under Wayland, for tests and screenshots.

A WestonSession is an xsession.Session whose private Xvfb holds one weston compositor on its
X11 backend, at a given output scale; the program runs as a Wayland client of it
(QT_QPA_PLATFORM=wayland) with no X display of its own. Input goes through xdotool to
weston's X window, which weston hands on to its clients as Wayland input.

A Wayland client cannot learn where the compositor put its windows, so the session finds them
on screenshots of weston's output: both windows have a black client area, framed by the
toolkit's own light title bar and border, on a magenta desktop. The black area of the designed
size (times the scale) is the window's client area. Places on the output are in device
pixels, those of controls in twips as designed (places.py).
"""

import os
import re
import subprocess

from xsession import (COMMAND_TIMEOUT, Failure, Session, TWIPS_PER_PIXEL, WINDOW_TIMEOUT,
                      end_group, kill_group, lightness, read_ppm, require_running, require_tools,
                      start_daemon, wait_until)

# weston's output in logical pixels: room for both windows side by side, which weston places at
# random. The X screen has a margin beyond it, where the pointer can leave weston's window.
OUTPUT_WIDTH, OUTPUT_HEIGHT = 960, 600
SCREEN_MARGIN = 64
DESKTOP = (255, 0, 255)
WESTON_INI = """\
[core]
idle-time=0
[input-method]
path=
[shell]
background-color=0xffff00ff
panel-position=none
locking=false
animation=none
startup-animation=none
close-animation=none
focus-animation=none
"""
COMPONENT = re.compile(r"^\s*\d+: (\d+)x(\d+)\+(\d+)\+(\d+) \S+ \d+ (\S+)$")


def dark(colour):
    """ImageMagick's mean colour of a component, as srgb(...) or gray(...), is near black."""
    numbers = [float(n.rstrip("%")) for n in re.findall(r"[\d.]+%?", colour)]
    return bool(numbers) and max(numbers) < 5


class WestonSession(Session):
    """scale: weston's output scale, 1 or 2."""

    def __init__(self, program, passwd_tool, output_dir, scale):
        super().__init__(program, passwd_tool, output_dir)
        self.scale = scale
        self.output = (OUTPUT_WIDTH * scale, OUTPUT_HEIGHT * scale)
        # An X screen as large as weston's window and a margin.
        width, height = (size + SCREEN_MARGIN for size in self.output)
        self.screen_size = f"{width}x{height}x24"
        self.socket = "wayland-keywarden"
        self.weston = None
        self.weston_window = None
        self.pointer_entered = False

    # --- the X server and the compositor ------------------------------------------------------

    def start(self):
        super().start()
        require_tools("weston", "convert")
        self._start_weston()

    def _start_weston(self):
        config = os.path.join(self.root, "weston.ini")
        with open(config, "w") as ini:
            ini.write(WESTON_INI)
        width, height = OUTPUT_WIDTH, OUTPUT_HEIGHT
        self.weston, self.weston_log = start_daemon(
            ["weston", "--backend=x11-backend.so", f"--socket={self.socket}",
             f"--width={width}", f"--height={height}", f"--scale={self.scale}",
             f"--config={config}", "--idle-time=0"],
            os.path.join(self.output_dir, "weston.log"), self.env(), self.root)

        def window():
            require_running(self.weston, "weston", self.weston_log, "at start")
            # weston names its window by _NET_WM_NAME alone, which xdotool's --name misses.
            done = subprocess.run(["xdotool", "search", "--onlyvisible", "--class",
                                   "^Weston Compositor$"], capture_output=True, text=True,
                                  env=self.env(), timeout=COMMAND_TIMEOUT)
            ids = [int(line) for line in done.stdout.split()]
            return ids[0] if ids else None
        self.weston_window = wait_until(window, "weston's window on the X server",
                                        WINDOW_TIMEOUT)
        socket = os.path.join(self.runtime_dir, self.socket)
        wait_until(lambda: os.path.exists(socket), f"weston's socket {socket}", WINDOW_TIMEOUT)
        # The desktop drawn means that the shell is up and takes clients.
        wait_until(lambda: self.screen().at(self.output[0] - 1, self.output[1] - 1) == DESKTOP,
                   "weston to draw its desktop", WINDOW_TIMEOUT)

    def program_env(self):
        env = self.env()
        del env["DISPLAY"]
        env.update({"QT_QPA_PLATFORM": "wayland", "WAYLAND_DISPLAY": self.socket})
        return env

    # --- pictures of weston's output ----------------------------------------------------------

    def screen(self, name=None):
        """weston's output as a Shot; kept in the output folder under `name` if one is given."""
        width, height = self.output
        path = os.path.join(self.output_dir, name or "last-screen.png")
        self.run(["import", "-window", "root", "-crop", f"{width}x{height}+0+0", "+repage",
                  path], "a screenshot of weston's output")
        self.last_screen = path
        return read_ppm(path)

    def dark_areas(self, path):
        """Boxes (x, y, width, height) of the connected near-black areas of a picture."""
        done = subprocess.run(
            ["convert", path, "-fuzz", "5%", "-fill", "white", "+opaque", "black",
             "-define", "connected-components:verbose=true",
             "-define", f"connected-components:area-threshold={1000 * self.scale ** 2}",
             "-connected-components", "4", "null:"],
            capture_output=True, text=True, timeout=COMMAND_TIMEOUT)
        if done.returncode != 0:
            raise Failure(f"convert could not find the areas of {path}: {done.stderr.strip()}")
        boxes = []
        for line in done.stdout.splitlines():
            match = COMPONENT.match(line)
            if match and dark(match.group(5)):
                w, h, x, y = map(int, match.groups()[:4])
                boxes.append((x, y, w, h))
        return boxes

    def client_size(self, design_size):
        return tuple(twips // TWIPS_PER_PIXEL * self.scale for twips in design_size)

    def client_areas(self, design_size):
        self.screen()
        size = self.client_size(design_size)
        return [box for box in self.dark_areas(self.last_screen) if box[2:] == size]

    def find_client(self, design_size, what):
        """Waits until one window of the client size (in twips) is on the output; its box."""
        return self.wait_for_one(lambda: self.client_areas(design_size), what,
                                 f"windows of the size of {what}")

    def wait_client_gone(self, design_size, what):
        wait_until(lambda: not self.client_areas(design_size), what, WINDOW_TIMEOUT)

    def control_box_in(self, client, place):
        """Output box of a control at its designed place in twips within a client area."""
        x, y, _, _ = client
        left, top, width, height = (twips // TWIPS_PER_PIXEL * self.scale for twips in place)
        return x + left, y + top, width, height

    def region(self, box):
        """The pixels of an output box in the last screenshot."""
        shot = read_ppm(self.last_screen)
        return shot.region(*box)

    def close_button(self, client):
        """The centre of the close button in the toolkit's title bar above a client area: the
        rightmost mark in the light title bar, dark on an active window and grey on
        another."""
        shot = read_ppm(self.last_screen)
        x, y, width, _ = client
        s = self.scale
        rows = range(max(0, y - 24 * s), y - 4 * s)
        for column in range(x + width - 1, x + width // 2, -1):
            marks = [row for row in rows if lightness(shot.at(column, row)) < 200]
            if marks:
                return column - 5 * s, (marks[0] + marks[-1]) // 2
        raise Failure(f"no close button in the title bar above the window at {client} "
                      f"(see {self.last_screen})")

    # --- input --------------------------------------------------------------------------------

    def enter_pointer(self):
        # weston's X backend takes the pointer as its own only after the pointer entered its
        # window; Xvfb starts with the pointer inside.
        if self.pointer_entered:
            return
        width, height = self.output
        self.run(["xdotool", "mousemove", str(width + SCREEN_MARGIN // 2),
                  str(height + SCREEN_MARGIN // 2), "sleep", "0.2", "mousemove",
                  str(width // 2), str(height // 2), "sleep", "0.2"],
                 "the pointer to enter weston's window")
        self.pointer_entered = True

    def park_pointer(self):
        """Moves the pointer to a corner of the desktop that no window covers, so that the
        pointer weston draws lies over no window that a screenshot reads."""
        self.enter_pointer()
        shot = self.screen()
        width, height = self.output
        room = 48 * self.scale  # the pointer and a margin
        for x, y in ((0, 0), (width - room, 0), (0, height - room), (width - room,
                                                                       height - room)):
            if all(shot.at(x + i, y + j) == DESKTOP for i in range(0, room, 4)
                   for j in range(0, room, 4)):
                self.run(["xdotool", "mousemove", str(x + 4), str(y + 4), "sleep", "0.2"],
                         "the pointer to move to a free corner")
                return
        raise Failure(f"no corner of weston's desktop is free for the pointer "
                      f"(see {self.last_screen})")

    def click_at(self, point, what):
        self.require_running(f"before a click on {what}")
        self.enter_pointer()
        x, y = point
        self.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], f"a click on {what}")

    def click_control(self, client, place, what):
        x, y, width, height = self.control_box_in(client, place)
        self.click_at((x + width // 2, y + height // 2), what)

    def drag(self, start, end, what):
        """Presses the left button at `start`, moves to `end` in steps and lets go."""
        self.require_running(f"before {what}")
        self.enter_pointer()
        (x0, y0), (x1, y1) = start, end
        steps = 8
        command = ["xdotool", "mousemove", str(x0), str(y0), "mousedown", "1", "sleep", "0.2"]
        for i in range(1, steps + 1):
            command += ["mousemove", str(x0 + (x1 - x0) * i // steps),
                        str(y0 + (y1 - y0) * i // steps), "sleep", "0.05"]
        command += ["sleep", "0.2", "mouseup", "1"]
        self.run(command, what)

    def type_keys(self, text):
        self.enter_pointer()
        self.type_text(self.weston_window, text)

    def press(self, *keysyms):
        self.enter_pointer()
        self.key(self.weston_window, *keysyms)

    # --- the end ------------------------------------------------------------------------------

    def close(self):
        # The program first, so that it does not see its compositor go.
        if self.process is not None:
            kill_group(self.process)
        if self.weston is not None:
            # weston and the clients it launched itself (its shell and keyboard).
            end_group(self.weston)
        if hasattr(self, "weston_log"):
            self.weston_log.close()
        super().close()


