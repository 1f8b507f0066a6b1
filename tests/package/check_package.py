#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the Debian package that scripts/package.sh leaves in dist/, as a user would get it.

Usage: check_package.py DIST_DIR SOURCE_DIR OUTPUT_DIR

Reads the build's log (keywarden_*.build) for the package build's own tests, which must have
run and passed. Unpacks keywarden_*.deb and its -dbgsym into a throwaway root (dpkg -x) and
checks the file list, the control fields, that the programs are stripped with their symbols in the -dbgsym, the
manual pages, the desktop entry, the AppStream metainfo, lintian, the build hardening, and that
the installed program starts in an X server of its own and opens its notes. Prints every
failure and exits 1 if there was any. Without a package it exits 77 (skipped), or fails when
CI=true, where the test command has built it.
"""

import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from places import ACCESS_EXIT, ACCESS_OK, ACCESS_TITLE, INFO_CLOSE, INFO_TITLE  # noqa: E402
from xsession import Failure, Session  # noqa: E402

APP_ID = "io.github.keywarden.keywarden"
PROGRAMS = ["keywarden", "keywarden-passwd", "keywarden-seal"]
SKIPPED = 77
COMMAND_TIMEOUT = 120

FAILURES = []


def fail(message):
    FAILURES.append(message)
    print("FAIL: " + message)


def expect(condition, message):
    if not condition:
        fail(message)
    return condition


def run(argv, env=None):
    """Runs a checking tool; its output, standard error after standard output."""
    try:
        done = subprocess.run(argv, capture_output=True, text=True, env=env,
                              timeout=COMMAND_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure(f"gave up after {COMMAND_TIMEOUT} s waiting for {' '.join(argv)}") from None
    return done.returncode, done.stdout, done.stderr


def find_packages(dist):
    debs = sorted(glob.glob(os.path.join(dist, "keywarden_*.deb")))
    dbgsyms = sorted(glob.glob(os.path.join(dist, "keywarden-dbgsym_*.deb")))
    if len(debs) == 1 and len(dbgsyms) == 1:
        return debs[0], dbgsyms[0]
    found = ", ".join(os.path.basename(p) for p in debs + dbgsyms) or "none"
    message = (f"want one keywarden_*.deb and one keywarden-dbgsym_*.deb in {dist}, found "
               f"{found}; scripts/package.sh builds them")
    if os.environ.get("CI") == "true":
        fail(message)
        sys.exit(1)
    print("SKIP: " + message)
    sys.exit(SKIPPED)


# --------------------------------------------------------------------------
# The build's own tests

def check_build_tests(dist):
    """The package build ran the offscreen suite, more than no test, and every one passed."""
    logs = sorted(glob.glob(os.path.join(dist, "keywarden_*.build")))
    if not expect(len(logs) == 1, f"want one build log keywarden_*.build in {dist}, found "
                  f"{', '.join(os.path.basename(p) for p in logs) or 'none'}; "
                  f"scripts/package.sh writes it"):
        return
    buildinfo = glob.glob(os.path.join(dist, "keywarden_*.buildinfo"))
    if buildinfo:
        with open(buildinfo[0], encoding="utf-8") as info:
            options = re.search(r'^ DEB_BUILD_OPTIONS="([^"]*)"', info.read(), re.MULTILINE)
        if options and "nocheck" in options.group(1).split():
            print("NOTE: the package was built with DEB_BUILD_OPTIONS=nocheck: its build ran "
                  "no tests, by request")
            return
    with open(logs[0], encoding="utf-8", errors="replace") as log:
        text = log.read()
    summaries = re.findall(r"^(\d+)% tests passed, (\d+) tests? failed out of (\d+)$", text,
                           re.MULTILINE)
    labels = re.search(r"^Label Time Summary:\n(?:.*\n)*?offscreen\s+=", text, re.MULTILINE)
    if not expect(summaries and labels, f"{logs[0]}: the package build ran no test of the "
                  "offscreen suite (no CTest summary with the offscreen label)"):
        return
    _, failed, total = (int(n) for n in summaries[-1])
    expect(total > 0 and failed == 0,
           f"{logs[0]}: the package build's tests: {failed} of {total} failed")
    print(f"ok: the package build ran {total} tests of the offscreen suite, all passed")


# --------------------------------------------------------------------------
# What the package holds

def expected_files(source):
    """Every regular file the package should hold, by its path from the root."""
    assets = os.path.join(source, "assets")
    icons = sorted(os.path.relpath(p, assets) for kind in ("png", "svg")
                   for p in glob.glob(os.path.join(assets, f"icons/hicolor/*/apps/*.{kind}")))
    return sorted(
        [f"usr/bin/{p}" for p in PROGRAMS]
        + [f"usr/share/man/man1/{p}.1.gz" for p in PROGRAMS]
        + [f"usr/share/applications/{APP_ID}.desktop",
           f"usr/share/metainfo/{APP_ID}.metainfo.xml",
           "usr/share/doc/keywarden/copyright", "usr/share/doc/keywarden/changelog.gz"]
        + [f"usr/share/{icon}" for icon in icons])


def check_contents(deb, root, source):
    status, listing, error = run(["dpkg-deb", "--contents", deb])
    if not expect(status == 0, f"dpkg-deb --contents {deb}: {error.strip()}"):
        return
    files = []
    for line in listing.splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        path = path.removeprefix("./")
        expect(owner == "root/root", f"{path}: owned by {owner}, want root/root")
        if mode.startswith("-"):
            files.append(path)
            want = "-rwxr-xr-x" if path.startswith("usr/bin/") else "-rw-r--r--"
            expect(mode == want, f"{path}: mode {mode}, want {want}")
        else:
            expect(mode == "drwxr-xr-x", f"{path}: {mode} is neither a plain file nor a folder")
    want = expected_files(source)
    expect(sorted(files) == want,
           "file list differs: unexpected %s, missing %s"
           % (sorted(set(files) - set(want)), sorted(set(want) - set(files))))
    icons = [f for f in want if f.startswith("usr/share/icons/")]
    expect(len(icons) >= 3, f"only {len(icons)} icon renderings found in assets/icons")
    with open(os.path.join(root, "usr/share/doc/keywarden/copyright"), encoding="utf-8") as f:
        copyright_text = f.read()
    expect(copyright_text.startswith("Format: https://www.debian.org/doc/packaging-manuals/"
                                     "copyright-format/1.0/")
           and re.search(r"^License: MIT$", copyright_text, re.MULTILINE),
           "the copyright file is not the machine-readable format with the MIT licence")


def check_control(deb):
    status, out, error = run(["dpkg-deb", "--field", deb, "Depends", "Recommends", "Section",
                              "Priority", "Maintainer", "Description"])
    if not expect(status == 0, f"dpkg-deb --field {deb}: {error.strip()}"):
        return
    fields = {}
    for match in re.finditer(r"^(\S+): (.*(?:\n .*)*)", out, re.MULTILINE):
        fields[match.group(1)] = match.group(2)
    depends = [d.split()[0] for d in fields.get("Depends", "").split(", ")]
    for package in ("fonts-paratype", "libqt6widgets6", "libsodium23"):
        expect(package in depends, f"Depends lacks {package}: {fields.get('Depends')}")
    expect("qt6-qpa-plugins" not in depends, "Depends names qt6-qpa-plugins, which bookworm "
           "does not need: libqt6gui6 has the xcb plugin")
    expect(fields.get("Recommends") == "qt6-wayland",
           f"Recommends is {fields.get('Recommends')!r}, want 'qt6-wayland'")
    expect(fields.get("Section") and fields.get("Priority"), "Section or Priority missing")
    expect(fields.get("Description", "").count("\n") >= 3,
           "the extended description is missing or shorter than three lines")


def build_ids(program):
    status, out, error = run(["readelf", "--notes", program])
    match = re.search(r"Build ID: ([0-9a-f]+)", out)
    if not expect(status == 0 and match, f"{program}: no build id ({error.strip()})"):
        return None
    return match.group(1)


def check_stripped(root, dbg_root):
    for program in PROGRAMS:
        path = os.path.join(root, "usr/bin", program)
        status, out, _ = run(["readelf", "--section-headers", "--wide", path])
        left = set(re.findall(r"\]\s+(\.\S+)", out)) & {".symtab", ".debug_info"}
        expect(status == 0 and not left, f"{program}: not stripped (sections {sorted(left)})")
        build_id = build_ids(path)
        if build_id:
            debug = os.path.join(dbg_root, "usr/lib/debug/.build-id", build_id[:2],
                                 build_id[2:] + ".debug")
            expect(os.path.isfile(debug), f"{program}: no symbols in the -dbgsym package "
                   f"(want {os.path.relpath(debug, dbg_root)})")


# --------------------------------------------------------------------------
# What users and desktops read

MAN_SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "EXIT STATUS", "ENVIRONMENT",
                "EXAMPLES"]


def check_manual_pages(root):
    env = dict(os.environ, MANWIDTH="80", LANG="C.UTF-8", MAN_KEEP_FORMATTING="")
    for program in PROGRAMS:
        page = os.path.join(root, f"usr/share/man/man1/{program}.1.gz")
        with gzip.open(page, "rt", encoding="utf-8") as f:
            expect(f".TH {program.upper()} 1 " in f.read(), f"{page}: no .TH for section 1")
        status, out, error = run(["man", "--warnings", "-l", page], env=env)
        expect(status == 0 and not error.strip(),
               f"man -l {program}.1.gz: status {status}, warnings: {error.strip()}")
        status, out_lint, error = run(["mandoc", "-T", "lint", "-W", "warning", page])
        expect(status == 0 and not (out_lint + error).strip(),
               f"mandoc -T lint {program}.1.gz: status {status}: {(out_lint + error).strip()}")
        headings = re.findall(r"^([A-Z][A-Z ]+)$", out, re.MULTILINE)
        missing = [s for s in MAN_SECTIONS if s not in headings]
        expect(not missing, f"{program}.1: sections missing: {missing}")
        expect(re.search(rf"^\s+{re.escape(program)} - \S", out, re.MULTILINE),
               f"{program}.1: the NAME line does not read '{program} - ...'")


def check_desktop_and_metainfo(root):
    desktop = os.path.join(root, f"usr/share/applications/{APP_ID}.desktop")
    status, out, error = run(["desktop-file-validate", desktop])
    problems = [line for line in (out + error).splitlines()
                if "error:" in line or "warning:" in line]
    expect(status == 0 and not problems, f"desktop-file-validate: {(out + error).strip()}")
    with open(desktop, encoding="utf-8") as f:
        expect(re.search(r"^Keywords=.+;$", f.read(), re.MULTILINE),
               f"{desktop}: no Keywords")
    metainfo = os.path.join(root, f"usr/share/metainfo/{APP_ID}.metainfo.xml")
    # Also joins the metainfo to the desktop entry and its icon in the installed tree.
    for argv in (["appstreamcli", "validate", "--pedantic", "--no-net", metainfo],
                 ["appstreamcli", "validate-tree", "--pedantic", "--no-net", root]):
        status, out, error = run(argv)
        expect(status == 0 and "Validation was successful." in out,
               f"{' '.join(argv[:2])}: {(out + error).strip()}")


def check_lintian(debs):
    status, out, error = run(["lintian", "--pedantic", "--display-info", *debs])
    tags = [line for line in out.splitlines() if re.match(r"[EWIPXO]: ", line)]
    for tag in tags:
        print("lintian: " + tag)
    expect(status == 0, f"lintian ended with status {status}: {error.strip()}")
    bad = [tag for tag in tags if tag[0] in "EW"]
    expect(not bad, f"lintian errors or warnings: {bad}")


# --------------------------------------------------------------------------
# Build hardening

# Debian 12's C library start files (Scrt1.o, crti.o, crtn.o) carry no IBT/SHSTK marking, so the
# linker gives none to any program built on it: hardening-check's control-flow check cannot pass
# there. What the compiler was told is read from the debug symbols instead.
HARDENING_SKIPS = ["--nocfprotection"]
COMPILE_FLAGS = ["-O2", "-fstack-protector-strong", "-fstack-clash-protection",
                 "-fcf-protection", "-fPI"]


def check_hardening(root, dbg_root):
    for program in PROGRAMS:
        path = os.path.join(root, "usr/bin", program)
        status, out, error = run(["hardening-check", *HARDENING_SKIPS, path])
        print(out.rstrip())
        expect(status == 0, f"hardening-check {program}: status {status} {error.strip()}")
    # Each compilation unit's DW_AT_producer; objcopy undoes the debug sections' compression.
    producers = set()
    with tempfile.TemporaryDirectory() as tmp:
        debugs = [os.path.join(folder, name)
                  for folder, _, names in os.walk(os.path.join(dbg_root, "usr/lib/debug"))
                  for name in names if name.endswith(".debug")]
        for n, debug in enumerate(debugs):
            plain = os.path.join(tmp, f"{n}.debug")
            status, _, error = run(["objcopy", "--decompress-debug-sections", debug, plain])
            if not expect(status == 0, f"objcopy {debug}: {error.strip()}"):
                continue
            with open(plain, "rb") as f:
                producers.update(re.findall(rb"GNU C(?:\+\+)?[0-9]* [0-9.]+ [^\0]*", f.read()))
    if not expect(producers, "no compiler command lines in the -dbgsym package"):
        return
    for producer in sorted(producers):
        text = producer.decode(errors="replace")
        words = text.split()
        missing = [flag for flag in COMPILE_FLAGS if not any(w.startswith(flag) for w in words)]
        expect(not missing, f"compiled without {missing}: {text}")


# --------------------------------------------------------------------------
# The installed program

PASSWORD = "Harbour4Quill"
NOTES = b"Notes of the installed program\r\nCaf\xe9 au lait\r\n"


def check_program_starts(root, output):
    program = os.path.join(root, "usr/bin/keywarden")
    passwd = os.path.join(root, "usr/bin/keywarden-passwd")
    try:
        with Session(program, passwd, output) as session:
            session.set_access_password(PASSWORD)
            session.write_notes(NOTES)
            session.start_program()
            access = session.find_window(ACCESS_TITLE)
            session.type_text(access, PASSWORD)
            session.click(access, ACCESS_OK, "OK of the access window")
            info = session.find_window(INFO_TITLE)
            session.click(info, INFO_CLOSE, "Close of the information window")
            session.wait_unmapped(info, "Close to hide the information window")
            session.click(access, ACCESS_EXIT, "Exit of the access window")
            session.expect_exit(0, "after Exit")
    except Failure as e:
        fail(f"the installed keywarden: {e} (logs in {output})")


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 64
    dist, source, output = (os.path.abspath(a) for a in argv[1:])
    deb, dbgsym = find_packages(dist)
    print(f"checking {deb} and {dbgsym}")
    shutil.rmtree(output, ignore_errors=True)
    os.makedirs(output)
    scratch = tempfile.mkdtemp(prefix="keywarden-package-")
    check_build_tests(dist)
    try:
        root, dbg_root = os.path.join(scratch, "root"), os.path.join(scratch, "dbgsym")
        for package, where in ((deb, root), (dbgsym, dbg_root)):
            status, _, error = run(["dpkg", "-x", package, where])
            if not expect(status == 0, f"dpkg -x {package}: {error.strip()}"):
                return 1
        check_contents(deb, root, source)
        check_control(deb)
        check_stripped(root, dbg_root)
        check_manual_pages(root)
        check_desktop_and_metainfo(root)
        check_lintian([deb, dbgsym])
        check_hardening(root, dbg_root)
        check_program_starts(root, output)
    except Failure as e:
        fail(str(e))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if FAILURES:
        print(f"{len(FAILURES)} package check(s) failed")
        return 1
    print("package ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
