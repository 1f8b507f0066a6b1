#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The real program in its own X server (tests/support/xsession.py) when Argon2id cannot get
its memory: once the access window is up, its address space is held to its size then and 32 MiB
more (prlimit --pid), less than the 256 MiB that keywarden-passwd's digest asks for. An entry
judged then, right or wrong, cannot be computed: the error report comes, the tries line keeps
its number, and the program ends with status 1, also on the last try, where a refusal would end
it with 2. (Without a limit a wrong entry is refused: x11_three_refusals.)

usage: test_memory_limit.py CASE --program KEYWARDEN --passwd KEYWARDEN_PASSWD --output DIR

Not for the sanitizer build: AddressSanitizer reserves terabytes of address space for its
shadow memory, so a limit on the address space cannot apply there.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from places import (ACCESS_STATUS, ACCESS_TRIES, INFO_TITLE as INFO,  # noqa: E402
                    REPORT_TITLE as REPORT)
from program_steps import PASSWORD, case_arguments, enter, refuse, run_case, start  # noqa: E402
from xsession import Failure, require_tools  # noqa: E402

MARGIN = 32 * 1024 * 1024


def hold_address_space(session, margin=MARGIN):
    """Limits the running program's address space to its size now and `margin` more."""
    pid = session.process.pid
    with open(f"/proc/{pid}/status") as status:
        size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    session.run(["prlimit", f"--pid={pid}", f"--as={size + margin}"], "prlimit")
    return size


def judged_short_of_memory(session, entry, refusals_first):
    access = start(session, b"notes\r\n")
    for ordinal in ("first", "second")[:refusals_first]:
        refuse(session, access, ordinal)
    tries = session.control_box(access, ACCESS_TRIES)
    status_line = session.control_box(access, ACCESS_STATUS)
    before = (session.grab(tries), session.grab(status_line))

    size = hold_address_space(session)
    print(f"address space held to {size // 1024} KiB and {MARGIN // 2**20} MiB more")
    enter(session, access, entry)
    report = session.find_window(REPORT)
    session.screenshot("report.png")
    if session.visible_windows(INFO):
        raise Failure("the information window is shown beside the error report")
    if (session.grab(tries), session.grab(status_line)) != before:
        raise Failure("the tries line or the status line changed: the entry was judged as a "
                      "refusal")
    session.key(report, "Return")
    session.expect_exit(1, "after the error report was dismissed")


CASES = {
    "right_password": lambda s: judged_short_of_memory(s, PASSWORD, 0),
    "wrong_password": lambda s: judged_short_of_memory(s, "wrong", 0),
    "wrong_password_on_the_last_try": lambda s: judged_short_of_memory(s, "wrong", 2),
    "right_password_on_the_last_try": lambda s: judged_short_of_memory(s, PASSWORD, 2),
}


def main():
    args = case_arguments(CASES).parse_args()
    return run_case(args, CASES[args.case], before=lambda: require_tools("prlimit"))


if __name__ == "__main__":
    sys.exit(main())
