#!/usr/bin/env bash
# Builds Keywarden and starts it. The notes file loading.dlc is read from the directory this is
# started in.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh" build
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "keywarden: no display to open its window on (DISPLAY and WAYLAND_DISPLAY are unset); start it from a desktop session" >&2
  exit 1
fi
if [ ! -e "${XDG_CONFIG_HOME:-$HOME/.config}/keywarden/keywarden.conf" ]; then
  echo "keywarden: no access password of your own yet; set one with $root/build/keywarden-passwd" >&2
fi
exec "$root/build/keywarden"
