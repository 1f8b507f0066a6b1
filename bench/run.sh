#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Keywarden and its benchmarks in Release, runs every benchmark under a private Xvfb
# (96 dpi) with each figure alternating with its floor, prints the table, and writes it with the
# machine's description into BENCHMARKS.md and the notes plot into bench/notes.png.
# Run by hand; it asserts nothing about time.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=15
startup_rounds=${STARTUP_ROUNDS:-41}
sizes=(1024 1048576 16777216 67108864)

bash "$root/scripts/install-deps.sh"
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEYWARDEN_BENCH=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build"

scratch=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The server picks a free display itself and writes its number once it takes connections. It
# does not reset when its last client leaves: a reset refuses the next round's connection.
mkfifo "$scratch/displayfd"
exec {display_fd}<>"$scratch/displayfd"
Xvfb -displayfd "$display_fd" -dpi 96 -screen 0 1280x1024x24 -nolisten tcp -noreset \
  >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 30 -u "$display_fd" display || { echo "Xvfb did not start" >&2; exit 1; }
exec {display_fd}<&-
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
# No session bus for any program started here: the program starts none where none is given,
# and the floors must not autolaunch one either.
export DBUS_SESSION_BUS_ADDRESS=disabled:
mkdir -m 700 "$scratch/runtime" "$scratch/config" "$scratch/work"
# The program's delivered setting; no user's or system's setting takes part.
export XDG_RUNTIME_DIR="$scratch/runtime" XDG_CONFIG_HOME="$scratch/config" XDG_CONFIG_DIRS="$scratch/config"

samples="$build/samples.txt"
: >"$samples"
watch() { "$build/bench/first_paint" 30 "$@"; }
picture="$root/assets/profile.jpg"
echo "start-up: $startup_rounds rounds, each the bare window, the like-for-like window, then the program" >&2
watch "$build/bench/bare_window" >/dev/null # warm the caches once
watch "$build/bench/like_window" "$picture" >/dev/null
(cd "$scratch/work" && watch "$build/keywarden" >/dev/null)
for _ in $(seq "$startup_rounds"); do
  read -r _ paint hwm < <(watch "$build/bench/bare_window")
  echo "startup-bare 0 $paint" >>"$samples"; echo "memory-access-bare 0 $hwm" >>"$samples"
  read -r _ paint hwm < <(watch "$build/bench/like_window" "$picture")
  echo "startup-like 0 $paint" >>"$samples"; echo "memory-access-like 0 $hwm" >>"$samples"
  read -r _ paint hwm < <(cd "$scratch/work" && watch "$build/keywarden")
  echo "startup-program 0 $paint" >>"$samples"; echo "memory-access-program 0 $hwm" >>"$samples"
done
echo "unlock: $rounds rounds" >&2
"$build/bench/keywarden_bench" unlock "$rounds" >>"$samples"
for size in "${sizes[@]}"; do
  echo "notes of $size bytes: $rounds rounds" >&2
  "$build/bench/keywarden_bench" notes "$rounds" "$size" >>"$samples"
done
for size in 1024 67108864; do
  echo "sealed notes of $size bytes: $rounds rounds, each with age -d" >&2
  "$build/bench/keywarden_bench" sealed "$rounds" "$size" >>"$samples"
done
for size in "${sizes[@]}"; do
  for which in program bare fill-whole fill-pieces; do
    "$build/bench/keywarden_bench" memory "$which" "$size" | grep '^memory-' >>"$samples"
  done
done

python3 "$root/bench/report.py" "$samples" "$root/BENCHMARKS.md" "$build/notes.dat"
gnuplot -e "data='$build/notes.dat'; out='$root/bench/notes.png'" "$root/bench/notes.gp"
echo "wrote $root/BENCHMARKS.md and $root/bench/notes.png" >&2
