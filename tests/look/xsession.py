"""A private X server at 96 dpi with Keywarden running in it, for tests and screenshots.

Xvfb picks a free display itself (-displayfd), so runs in parallel never meet. The program gets
a configuration, runtime and work folder of its own, with an access password that the caller
knows and, if asked, a notes file.
"""

import os
import shutil
import subprocess
import tempfile
import time

ACCESS_TITLE = "Zephon_Rake: Personal Info - Keywarden"
INFO_TITLE = "Zephon_Rake: Secret Info"
PATIENCE = 30  # seconds to wait for something to appear before giving up


class Shot:
    """A screenshot of one window: width, height and RGB bytes."""

    def __init__(self, data):
        magic, size, depth, pixels = data.split(b"\n", 3)
        if magic != b"P6" or depth != b"255":
            raise RuntimeError("import gave no binary 8-bit PPM")
        self.width, self.height = map(int, size.split())
        self.pixels = pixels

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def region(self, x, y, w, h):
        return [self.at(i, j) for j in range(y, y + h) for i in range(x, x + w)]


def lightness(rgb):
    return sum(rgb) / 3


def read_ppm(path):
    return Shot(subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                               capture_output=True).stdout)


class XSession:
    def __init__(self, program, passwd_tool, password, notes=None):
        program, passwd_tool = os.path.abspath(program), os.path.abspath(passwd_tool)
        self.root = tempfile.mkdtemp(prefix="keywarden-x-")
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-dpi", "96",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("QT_", "XDG_", "WAYLAND_"))}
        self.env.update(DISPLAY=":" + number,
                        XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                        XDG_CONFIG_DIRS=os.path.join(self.root, "system"),
                        XDG_RUNTIME_DIR=os.path.join(self.root, "runtime"))
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        work = os.path.join(self.root, "work")
        os.makedirs(work)
        if notes is not None:
            with open(os.path.join(work, "loading.dlc"), "wb") as f:
                f.write(notes)
        subprocess.run([passwd_tool], input=(password + "\n" + password + "\n").encode(),
                       env=self.env, check=True, capture_output=True)
        self.program = subprocess.Popen([program], cwd=work, env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.access = self.find_window(ACCESS_TITLE)
        self.xdotool("windowfocus", "--sync", self.access)

    def close(self):
        for process in (self.program, self.xvfb):
            if process.poll() is None:
                process.terminate()
                process.wait()
        if self.program.stderr:
            self.program.stderr.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, check=True, capture_output=True,
                              text=True, timeout=PATIENCE).stdout

    def find_window(self, title):
        found = self.xdotool("search", "--sync", "--onlyvisible", "--name", "^%s$" % title)
        return found.split()[0]

    def window_exists(self, window):
        return subprocess.run(["xwininfo", "-id", window], env=self.env,
                              capture_output=True).returncode == 0

    def keys(self, *keys):
        self.xdotool("key", "--delay", "30", *keys)

    def type(self, text):
        self.xdotool("type", "--delay", "30", text)

    def shot(self, window=None):
        return Shot(subprocess.run(["import", "-window", window or self.access, "-depth", "8", "ppm:-"],
                                   env=self.env, check=True, capture_output=True).stdout)

    def wait_for(self, condition, what):
        """Takes screenshots until condition(shot) holds; fails with `what` if it never does."""
        deadline = time.monotonic() + PATIENCE
        while True:
            shot = self.shot()
            if condition(shot):
                return shot
            if time.monotonic() > deadline:
                raise AssertionError("never seen: " + what)
            time.sleep(0.05)

    def wait_for_exit(self):
        try:
            return self.program.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end") from None
