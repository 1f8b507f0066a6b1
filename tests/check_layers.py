#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Fails when a C or C++ file of the program includes a project file of a folder that is not
below its own: an arrow back up, or sideways between two folders of the same layer.

Usage: check_layers.py SOURCE_ROOT
"""

import os
import re
import sys

# The layers from the bottom up. A folder includes its own files and those of the layers below
# it; folders that share a layer do not include each other.
LAYERS = [
    ["base"],  # errors, characters, descriptors, environment, exit status, base64, wipes
    ["process"],  # what runs before the toolkit
    ["setting"],  # the access password setting
    ["controls"],  # the password box and the notes box, with their behaviour
    ["look"],  # designed state into widgets
    ["notes"],  # the notes file
    ["window"],  # the shell's window type, and the shell as the windows reach it
    ["access", "info"],  # the two windows
    ["app", "tools"],  # the shell and main; the command-line tools
    ["bench", "fuzz"],  # benchmarks and fuzzers of the program
]
LAYER_OF = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}

SOURCE_SUFFIXES = (".c", ".cpp", ".h")
NOT_PROGRAM = {"tests"}  # the tests include whatever they test
INCLUDE = re.compile(r'^\s*#\s*include\s*(<([^>]+)>|"([^"]+)")')


def is_build_tree(path):
    return os.path.exists(os.path.join(path, "CMakeCache.txt"))


def program_files(root):
    for top in sorted(os.listdir(root)):
        path = os.path.join(root, top)
        if top.startswith(".") or top in NOT_PROGRAM or not os.path.isdir(path):
            continue
        if is_build_tree(path):
            continue
        for folder, subfolders, files in os.walk(path):
            subfolders[:] = sorted(
                s for s in subfolders if not is_build_tree(os.path.join(folder, s)))
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root)


def included_project_file(root, including, quoted, written):
    """The project file that an include names, relative to the root; None for any other. As the
    compiler looks, a quoted name first beside the including file, then from the root."""
    bases = [root]
    if quoted:
        bases.insert(0, os.path.join(root, os.path.dirname(including)))
    for base in bases:
        candidate = os.path.normpath(os.path.join(base, written))
        if os.path.isfile(candidate):
            relative = os.path.relpath(candidate, root)
            if not relative.startswith(".."):
                return relative
    return None


def folder_of(relative):
    return relative.split(os.sep, 1)[0]


def problems(root):
    found = []
    for source in program_files(root):
        folder = folder_of(source)
        if folder not in LAYER_OF:
            found.append(f"{source}: its folder {folder}/ is in no layer")
            continue
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                quoted = match.group(3) is not None
                written = match.group(3) if quoted else match.group(2)
                target = included_project_file(root, source, quoted, written)
                if target is None:
                    continue
                to = folder_of(target)
                where = f"{source}:{number}: #include {match.group(1)}"
                if to == folder:
                    continue
                if to not in LAYER_OF:
                    found.append(f"{where}: {to}/ is in no layer")
                elif LAYER_OF[to] == LAYER_OF[folder]:
                    found.append(f"{where}: {folder}/ and {to}/ are of one layer")
                elif LAYER_OF[to] > LAYER_OF[folder]:
                    found.append(f"{where}: {to}/ lies above {folder}/")
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    found = problems(sys.argv[1])
    for problem in found:
        print(problem)
    if not found:
        print("every include runs down the layers: " + " < ".join("/".join(l) for l in LAYERS))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
