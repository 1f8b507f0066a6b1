# SPDX-License-Identifier: MIT
"""A copy of the project's build inputs for a test to configure and build apart from the tree,
and running a command of that build to its end within a bounded time."""

import os
import shutil
import subprocess

COMMAND_TIMEOUT = 30
# What a configure and a build of the programs read from the project.
PROJECT_PARTS = ["CMakeLists.txt", "cmake", "base", "process", "setting", "controls", "look",
                 "notes", "window", "access", "info", "app", "tools", "assets", "docs/man",
                 "debian/changelog"]


class Failure(Exception):
    pass


def run(argv, what, timeout=COMMAND_TIMEOUT, **options):
    """Runs argv to its end within `timeout` seconds and returns its standard output; a failure
    names `what` with the status and the end of what it wrote."""
    try:
        done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout,
                              stdin=subprocess.DEVNULL, **options)
    except subprocess.TimeoutExpired:
        raise Failure(f"gave up after {timeout} s waiting for {what}") from None
    if done.returncode != 0:
        raise Failure(f"{what} ended with status {done.returncode}: "
                      f"{(done.stdout + done.stderr).strip()[-2000:]}")
    return done.stdout


def copy_project(source, output):
    """Copies the project's build inputs from `source` into output/project, `output` emptied
    first; returns that folder and output/build, the folder to build it in."""
    copy = os.path.join(output, "project")
    build = os.path.join(output, "build")
    shutil.rmtree(output, ignore_errors=True)
    for part in PROJECT_PARTS:
        target = os.path.join(copy, part)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if os.path.isdir(os.path.join(source, part)):
            shutil.copytree(os.path.join(source, part), target)
        else:
            shutil.copy2(os.path.join(source, part), target)
    return copy, build
