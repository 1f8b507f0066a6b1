#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The version has one home, the newest entry of debian/changelog; checks that everything that
shows a version shows that one.

usage: check_version.py --source DIR --build DIR --program KEYWARDEN --passwd KEYWARDEN_PASSWD
                        --seal KEYWARDEN_SEAL
                        --cmake CMAKE --generator GENERATOR --output DIR

The build's programs (--version), manual pages (their date as mandoc reads it too) and Windows
version block, and the AppStream metainfo's releases, against the changelog as
dpkg-parsechangelog reads it. Then a copy of the project with a new changelog entry on top, as
`dch -v` writes it, is configured and its keywarden-passwd built: its --version, manual pages,
version block, metainfo (the new release first, the older ones after it) and the version
compiled into keywarden must be the new one; a second entry on top of that, with only a build
run, must reach them too (the changelog is a configure dependency). Prints a line per case and
exits 1 if any failed.
"""

import argparse
import datetime
import email.utils
import json
import os
import re
import shutil
import sys
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from project_copy import Failure, copy_project, run  # noqa: E402

STEP_TIMEOUT = 150  # a configure, or a build of keywarden-passwd alone, on a loaded machine
APP_ID = "io.github.keywarden.keywarden"


def releases(path):
    """Every version of the changelog, as the programs carry it, with the date of its newest
    entry, newest first."""
    entries = run(["dpkg-parsechangelog", "-l", path, "--all", "--format", "rfc822"],
                  "dpkg-parsechangelog --all")
    found = []
    for version, date in zip(re.findall(r"^Version: (.*)$", entries, re.MULTILINE),
                             re.findall(r"^Date: (.*)$", entries, re.MULTILINE)):
        version = re.sub(r"^\d+:", "", version)
        version = re.sub(r"-[^-]*$", "", version)           # the Debian revision
        version = re.match(r"[\d.]+", version).group(0)      # a +b1 or ~rc1 suffix
        if version not in (seen for seen, _ in found):
            found.append((version, email.utils.parsedate_to_datetime(date).date()))
    return found


def changelog(path):
    """The newest entry's version, as the programs carry it, and its date."""
    return releases(path)[0]


def check_version_option(program, version):
    name = os.path.basename(program)
    # No display: --version is answered before the toolkit starts.
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}
    got = run([program, "--version"], f"{name} --version", env=env)
    if got != f"{name} {version}\n":
        raise Failure(f"{name} --version writes {got!r}, want {name} {version}")


def check_manual_pages(build, version, date):
    # In English, whatever the locale, as man-db shows it and mandoc reads it.
    day = f"{MONTHS[date.month - 1]} {date.day}, {date.year}"
    for program in ("keywarden", "keywarden-passwd", "keywarden-seal"):
        page = os.path.join(build, "docs", "man", program + ".1")
        with open(page, encoding="utf-8") as f:
            text = f.read()
        th = re.search(r"^\.TH .*$", text, re.MULTILINE)
        want = f'.TH {program.upper()} 1 "{day}" "{program} {version}" "User Commands"'
        if not th or th.group(0) != want:
            raise Failure(f"{page}: {th.group(0) if th else 'no .TH'}, want {want}")
        lint = run(["mandoc", "-T", "lint", "-W", "warning", page], f"mandoc -T lint {page}")
        if lint.strip():
            raise Failure(f"mandoc -T lint: {lint.strip()}")
        shown = program.replace("-", "\\-")
        if f'"{shown} {version}"' not in text:
            raise Failure(f"{page}: does not say that --version prints \"{program} {version}\"")


MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August",
          "September", "October", "November", "December"]


def check_version_block(build, version):
    path = os.path.join(build, "assets", "keywarden.rc")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    numbers = (version.split(".") + ["0"] * 3)[:4]
    want = ",".join(str(int(n)) for n in numbers)
    for key in ("FILEVERSION", "PRODUCTVERSION"):
        got = re.search(rf"^{key} (.*)$", text, re.MULTILINE)
        if not got or got.group(1) != want:
            raise Failure(f"{path}: {key} {got.group(1) if got else 'missing'}, want {want}")
    short = f"{int(numbers[0])}.{int(numbers[1]):02d}"
    for key in ("FileVersion", "ProductVersion"):
        if f'VALUE "{key}", "{short}"' not in text:
            raise Failure(f'{path}: the string {key} is not "{short}"')


def check_metainfo(build, changelog_path):
    """The build's metainfo lists the changelog's versions, newest first, with their dates."""
    path = os.path.join(build, "assets", APP_ID + ".metainfo.xml")
    listed = [(r.get("version"), r.get("date"))
              for r in ElementTree.parse(path).getroot().findall("releases/release")]
    want = [(version, date.isoformat()) for version, date in releases(changelog_path)]
    if listed != want:
        raise Failure(f"{path}: the releases are {listed}; debian/changelog's are {want}")


def new_entry(version, date):
    """An entry whose version may carry an epoch and a Debian revision (1:1.0.0.1-1)."""
    stamp = email.utils.format_datetime(
        datetime.datetime.combine(date, datetime.time(10, 0), datetime.timezone.utc))
    return (f"keywarden ({version}) bookworm; urgency=medium\n\n"
            f"  * A release to check that its version reaches the programs.\n\n"
            f" -- Keywarden Developers <maintainers@keywarden.org>  {stamp}\n\n")


def compiled_version(build, source_name):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        for entry in json.load(f):
            if entry["file"].endswith(source_name):
                got = re.search(r'-DKEYWARDEN_VERSION=\\?"([^"\\]*)\\?"', entry["command"])
                return got.group(1) if got else None
    raise Failure(f"{source_name} is not compiled in the copy")


def check_new_entry(args):
    copy, build = copy_project(args.source, args.output)
    log = os.path.join(copy, "debian", "changelog")
    old, _ = changelog(log)
    numbers = [int(n) for n in old.split(".")]
    # The first new entry has an epoch and a Debian revision, which the programs do not carry.
    for step, configure, debian in ((1, True, "1:{}-1"), (2, False, "{}")):
        version = ".".join(map(str, numbers[:-1] + [numbers[-1] + step]))
        # As dch dates an entry: today (mandoc warns on a date in the future), a day apart.
        date = datetime.date.today() - datetime.timedelta(days=2 - step)
        with open(log, encoding="utf-8") as f:
            entries = f.read()
        with open(log, "w", encoding="utf-8") as f:
            f.write(new_entry(debian.format(version), date) + entries)
        if changelog(log) != (version, date):
            raise Failure(f"the test's own changelog entry reads as {changelog(log)}")
        if configure:
            run([args.cmake, "-S", copy, "-B", build, "-G", args.generator,
                 "-DBUILD_TESTING=OFF", "-DCMAKE_BUILD_TYPE=Release"],
                "the configure of the copy", STEP_TIMEOUT)
        run([args.cmake, "--build", build, "--target", "keywarden-passwd"],
            f"the build of the copy's keywarden-passwd ({version})", STEP_TIMEOUT)
        check_version_option(os.path.join(build, "keywarden-passwd"), version)
        check_manual_pages(build, version, date)
        check_version_block(build, version)
        check_metainfo(build, log)
        for name in ("app/application.cpp", "process/command_line.cpp"):
            got = compiled_version(build, name)
            if got != version:
                raise Failure(f"{name} is compiled with KEYWARDEN_VERSION {got}, want {version}"
                              + ("" if configure else " (a build run after the entry, without "
                                 "a configure)"))
        print(f"ok: a new entry {debian.format(version)}" + (", configured" if configure else
                                              ", only built") + " reaches everything")
    shutil.rmtree(args.output, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    for option in ("source", "build", "program", "passwd", "seal", "cmake", "generator",
                   "output"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    version, date = changelog(os.path.join(args.source, "debian", "changelog"))
    cases = [
        ("keywarden --version", lambda: check_version_option(args.program, version)),
        ("keywarden-passwd --version", lambda: check_version_option(args.passwd, version)),
        ("keywarden-seal --version", lambda: check_version_option(args.seal, version)),
        ("the manual pages' .TH", lambda: check_manual_pages(args.build, version, date)),
        ("the Windows version block", lambda: check_version_block(args.build, version)),
        ("the AppStream metainfo's releases",
         lambda: check_metainfo(args.build, os.path.join(args.source, "debian", "changelog"))),
        ("a new changelog entry in a copy of the project", lambda: check_new_entry(args)),
    ]
    failed = 0
    for name, case in cases:
        try:
            case()
            print(f"ok: {name} ({version} of {date.isoformat()})")
        except (Failure, OSError, ElementTree.ParseError) as failure:
            print(f"FAIL: {name}: {failure}")
            failed += 1
    print("PASS" if not failed else f"FAIL: {failed} of {len(cases)} cases")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
