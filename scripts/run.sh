#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds what running Keywarden needs (the two programs, no tests) and starts it. The notes file
# loading.dlc is read from the folder this is started in. On a first run at a terminal, with no
# access password setting of the user's own yet, it offers to set one first.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
bash "$root/scripts/install-deps.sh" build
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target keywarden keywarden-passwd

# Where the programs look for it: a relative XDG_CONFIG_HOME is ignored, as the XDG rules say.
config_home=${XDG_CONFIG_HOME:-}
[[ "$config_home" == /* ]] || config_home="$HOME/.config"
setting="$config_home/keywarden/keywarden.conf"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  : # keywarden says itself that it has no display to open its window on
elif [ ! -e "$setting" ]; then
  if [ -t 0 ] && [ -t 2 ]; then
    printf 'keywarden: you have no access password of your own yet. Set one now? [Y/n] ' >&2
    read -r answer || answer=n
    case "$answer" in
      "" | [Yy] | [Yy][Ee][Ss]) "$build/keywarden-passwd" ;;
      *) echo "keywarden: later, set one with $build/keywarden-passwd" >&2 ;;
    esac
  else
    echo "keywarden: no access password of your own yet; set one with $build/keywarden-passwd" >&2
  fi
fi
exec "$build/keywarden"
