#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Makes docs/screenshot.png: the access window and, beside it, the information window, as the
program draws them in an X server at 96 dpi.

Usage: docs/make-screenshot.py [BUILD_DIR]      (default: build; the logs go to
BUILD_DIR/screenshot)
"""

import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
import places  # noqa: E402
from xsession import Failure, Session  # noqa: E402

PASSWORD = "Lantern-8/5x"
NOTES = (b"Zephon_Rake's notes\r\n\r\n"
         b"Archive key: kept on paper, not here.\r\n"
         b"Next database update: late August.\r\n")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    out = os.path.join(here, "screenshot.png")
    output = os.path.join(build, "screenshot")
    try:
        with Session(os.path.join(build, "keywarden"), os.path.join(build, "keywarden-passwd"),
                     output) as session:
            session.set_access_password(PASSWORD)
            session.write_notes(NOTES)
            session.start_program()
            access = session.find_window(places.ACCESS_TITLE)
            session.type_text(access, PASSWORD)
            session.click(access, places.ACCESS_OK, "OK of the access window")
            info = session.find_window(places.INFO_TITLE)
            session.run(["xdotool", "windowmove", "--sync", str(info), "560", "0"],
                        "the information window to move beside the access window")
            session.run(["xdotool", "mousemove", "700", "700"], "the pointer to move away")
            shots = [session.window_screenshot(window, name + ".png")
                     for name, window in (("access", access), ("info", info))]
            session.run(["convert", "-background", "#404040", shots[0], "(", shots[1],
                         "-gravity", "west", "-splice", "12x0", ")", "-gravity", "north",
                         "+append", "-strip", out], "the two pictures to be put side by side")
    except Failure as failure:
        print(f"make-screenshot.py: {failure} (logs in {output})", file=sys.stderr)
        return 1
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
