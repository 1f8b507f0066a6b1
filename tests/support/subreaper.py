# SPDX-License-Identifier: MIT
"""A test driver as the subreaper of what it starts: whatever a program leaves running, however
it detaches, becomes the driver's child, to be found and ended."""

import ctypes
import os

PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        error = ctypes.get_errno()
        raise OSError(error, "cannot make the test driver a child subreaper (prctl "
                      f"PR_SET_CHILD_SUBREAPER): {os.strerror(error)}")


def children(zombies=True):
    """pid and command line of every process whose parent is this driver."""
    found = {}
    me = os.getpid()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                # The command name is in parentheses and may hold blanks: the fields follow it.
                fields = stat.read().rsplit(")", 1)[1].split()
            if int(fields[1]) != me or (fields[0] == "Z" and not zombies):
                continue
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                found[int(entry)] = cmdline.read().replace(b"\0", b" ").decode(
                    errors="replace").strip()
        except (OSError, IndexError, ValueError):
            continue  # gone meanwhile
    return found
