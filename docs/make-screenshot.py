#!/usr/bin/env python3
"""Makes docs/screenshot.png: the access window and, beside it, the information window, as the
program draws them in an X server at 96 dpi.

Usage: docs/make-screenshot.py [BUILD_DIR]      (default: build)
"""

import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "look"))
from xsession import INFO_TITLE, XSession  # noqa: E402

PASSWORD = "Lantern-8/5x"
NOTES = (b"Zephon_Rake's notes\r\n\r\n"
         b"Archive key: kept on paper, not here.\r\n"
         b"Next database update: late August.\r\n")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    out = os.path.join(here, "screenshot.png")
    session = XSession(os.path.join(build, "keywarden"), os.path.join(build, "keywarden-passwd"),
                       PASSWORD, notes=NOTES)
    try:
        session.type(PASSWORD)
        session.xdotool("mousemove", "--window", session.access, "284", "272", "click", "1")
        info = session.find_window(INFO_TITLE)
        session.xdotool("windowmove", "--sync", info, "560", "0")
        session.xdotool("mousemove", "700", "700")
        shots = []
        for name, window in (("access", session.access), ("info", info)):
            path = os.path.join(session.root, name + ".png")
            subprocess.run(["import", "-window", window, path], env=session.env, check=True)
            shots.append(path)
        subprocess.run(["convert", "-background", "#404040", shots[0], "(", shots[1], "-gravity",
                        "west", "-splice", "12x0", ")", "-gravity", "north", "+append",
                        "-strip", out], check=True)
    finally:
        session.close()
    print(out)


if __name__ == "__main__":
    main()
