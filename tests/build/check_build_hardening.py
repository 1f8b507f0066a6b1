#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The hardening that the project's own build gives its programs, whatever the distribution's
flags: resolved at start (BIND_NOW), a position-independent executable, a read-only relocation
table (GNU_RELRO) and fortified calls (__*_chk from _FORTIFY_SOURCE).

usage: check_build_hardening.py --source DIR --cmake CMAKE --generator GENERATOR --output DIR
                                [--not-fortified] PROGRAM...

Checks the PROGRAMs of this build (with --not-fortified, as the sanitizer build makes them,
without the fortified calls). Then configures a copy of the project as the start command does
(Release, no tests), checks every compile command for -D_FORTIFY_SOURCE and, with Ninja, both
programs' link commands for -z now and -z relro; builds both programs, which must compile
without a single warning under the flags the project claims (-Wall -Wextra -Wpedantic, at the
Release optimisation, where GCC's flow warnings such as -Wrestrict appear), and checks them as
above. Prints a line a check and exits 1 if any failed.
"""

import argparse
import json
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from project_copy import Failure, copy_project, run  # noqa: E402

STEP_TIMEOUT = 150
FAILED = []


def check(good, message):
    print(("ok: " if good else "FAIL: ") + message)
    if not good:
        FAILED.append(message)


def check_program(program, fortified, build):
    name = f"{os.path.basename(program)} of {build}"
    dynamic = run(["readelf", "--dynamic", "--wide", program], f"readelf -d {program}")
    flags = " ".join(re.findall(r"\(FLAGS(?:_1)?\)\s+(?:Flags: )?(.*)", dynamic))
    check("BIND_NOW" in flags.split() or "NOW" in flags.split(),
          f"{name}: resolved at start, BIND_NOW or FLAGS_1 NOW (flags: {flags or 'none'})")
    header = run(["readelf", "--file-header", program], f"readelf -h {program}")
    check(re.search(r"Type:\s+DYN", header) and "PIE" in flags.split(),
          f"{name}: a position-independent executable (flags: {flags or 'none'})")
    segments = run(["readelf", "--program-headers", "--wide", program], f"readelf -l {program}")
    check("GNU_RELRO" in segments, f"{name}: a read-only relocation table (GNU_RELRO)")
    symbols = run(["readelf", "--dyn-syms", "--wide", program], f"readelf --dyn-syms {program}")
    checked = sorted(set(re.findall(r"\s(__\w+_chk)(?=@|\s|$)", symbols, re.MULTILINE))
                     - {"__stack_chk_fail"})
    if fortified:
        check(checked != [], f"{name}: fortified calls, __*_chk (found {checked or 'none'})")
    else:
        check(checked == [], f"{name}: no fortified calls in a sanitizer build "
                             f"(found {checked})")


def check_commands(build, generator):
    """Every compile command of the copy (only the two programs' code: no tests) defines
    _FORTIFY_SOURCE; every link command of both programs gives -z now and -z relro. The link
    commands are read from Ninja; with another build tool only the programs are checked."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        compiles = json.load(f)
    unfortified = [os.path.relpath(c["file"], build) for c in compiles
                   if not re.search(r"-D_FORTIFY_SOURCE=[1-3]\b", c["command"])]
    check(compiles and not unfortified,
          f"Release: all {len(compiles)} compilations define _FORTIFY_SOURCE "
          f"({len(unfortified)} do not: {unfortified[:4]}{' ...' if unfortified[4:] else ''})")
    if generator != "Ninja":
        return
    commands = run(["ninja", "-C", build, "-t", "commands", "keywarden", "keywarden-passwd"],
                   "ninja -t commands")
    links = [c for c in commands.splitlines() if " -o keywarden" in c and " -c " not in c]
    check(len(links) == 2 and all(re.search(r"-z,now\b|-z now\b", c) for c in links)
          and all(re.search(r"-z,relro\b|-z relro\b", c) for c in links),
          f"Release: both links give -z now and -z relro (of {len(links)} links: "
          f"{[c[:300] for c in links if not re.search(r'-z,now|-z now', c)]} lack -z now)")


def release_copy(args):
    copy, build = copy_project(args.source, args.output)
    # As scripts/run.sh configures it, with no flags of the caller's.
    env_flags = [f"-DCMAKE_{lang}_FLAGS=" for lang in ("C", "CXX")] + ["-DCMAKE_EXE_LINKER_FLAGS="]
    run([args.cmake, "-S", copy, "-B", build, "-G", args.generator, "-DCMAKE_BUILD_TYPE=Release",
         "-DBUILD_TESTING=OFF", *env_flags], "the Release configure of the copy", STEP_TIMEOUT)
    check_commands(build, args.generator)
    for program in ("keywarden-passwd", "keywarden"):
        # Ninja passes on what the compiler writes, on its own standard output.
        output = run([args.cmake, "--build", build, "--target", program],
                     f"the Release build of the copy's {program}", STEP_TIMEOUT)
        warnings = [line for line in output.splitlines() if re.search(r"\bwarning:", line)]
        check(not warnings, f"Release: {program} builds without warnings "
                            f"({len(warnings)}: {warnings[:3]})")
        check_program(os.path.join(build, program), True, "the Release build")
    shutil.rmtree(args.output, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    for option in ("source", "cmake", "generator", "output"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--not-fortified", action="store_true")
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    try:
        for program in args.programs:
            check_program(program, not args.not_fortified, "this build")
        release_copy(args)
    except Failure as failure:
        check(False, str(failure))
    print("PASS" if not FAILED else f"FAIL: {len(FAILED)} checks failed")
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main())
