#!/bin/sh
# SPDX-License-Identifier: MIT
# Sets up what the KDE tests run: the program installed into PREFIX as a desktop user has it
# (programs, desktop file, icons), and a copy of kwin_wayland without the file capability
# cap_sys_resource that Debian gives it: where the capability bounding set lacks it (containers,
# CI), the installed kwin_wayland cannot be started at all.
#   set_up_desktop.sh CMAKE BUILD_DIR PREFIX KWIN_WAYLAND_COPY
set -eu
cmake=$1 build=$2 prefix=$3 copy=$4

rm -rf "$prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
kwin=$(command -v kwin_wayland) ||
  { echo "kwin_wayland is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
rm -f "$copy"
# A plain copy carries no extended attributes, and so no file capabilities.
cp "$kwin" "$copy"
