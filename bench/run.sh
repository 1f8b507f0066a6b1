#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Keywarden and its benchmarks in Release, runs every benchmark under a private Xvfb
# (96 dpi) with each figure alternating with its floor, prints the table, and writes
# BENCHMARKS.md whole from bench/BENCHMARKS.md.in with this run's figures, and the notes plot
# into bench/notes.png.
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
echo "load-start 0 $(cut -d' ' -f1 /proc/loadavg)" >"$samples"
watch() { "$build/bench/first_paint" 30 "$@"; }
picture="$root/assets/profile.jpg"
# Start-up: each floor and peer and the program, every round. pinentry shows its dialog once it
# is asked for a PIN.
startup_bare() { watch "$build/bench/bare_window"; }
startup_like() { watch "$build/bench/like_window" "$picture"; }
startup_pinentry() { watch pinentry-gtk-2 <<<GETPIN; }
startup_program() { (cd "$scratch/work" && watch "$build/keywarden"); }
startups=(bare like pinentry program)
echo "start-up: $startup_rounds rounds, each of: ${startups[*]}" >&2
for which in "${startups[@]}"; do "startup_$which" >/dev/null; done # warm the caches once
# Each round starts one further along the list, so that each follows each other as often.
for round in $(seq 0 $((startup_rounds - 1))); do
  for i in "${!startups[@]}"; do
    which=${startups[(i + round) % ${#startups[@]}]}
    read -r _ paint hwm < <("startup_$which")
    echo "startup-$which 0 $paint" >>"$samples"
    echo "memory-access-$which 0 $hwm" >>"$samples"
  done
done
# Instructions to the first frame (callgrind counts repeat from run to run, times do not): on
# the main thread up to the first flush of the window's backing store, and on the other threads
# in all, for the program and both floors.
instructions() {
  local name=$1 out="$scratch/callgrind.$1"
  shift
  (cd "$scratch/work" && "$build/bench/first_paint" 300 valgrind --tool=callgrind \
    --separate-threads=yes --dump-after='QBackingStore::flush*' --callgrind-out-file="$out" \
    "$@" >/dev/null 2>&1)
  echo "instructions-$name 0 $(sed -n 's/^summary: //p' "$out.1-01")" >>"$samples"
  cat "$out"*-0[2-9] 2>/dev/null | sed -n 's/^summary: //p' |
    awk -v name="$name" '{ n += $1 } END { print "instructions-threads-" name " 0 " n + 0 }' \
      >>"$samples"
}
echo "start-up instructions (callgrind)" >&2
instructions program "$build/keywarden"
instructions bare "$build/bench/bare_window"
instructions like "$build/bench/like_window" "$picture"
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
# The wipe's cost: the notes shown by the program as linked and by the same code without the
# wipe, alternating a few rounds at a time.
for size in "${sizes[@]:1}"; do
  echo "notes of $size bytes with and without the wipe: 3 x 5 rounds each" >&2
  for _ in 1 2 3; do
    "$build/bench/keywarden_bench" notes 5 "$size" program | sed 's/^/wipe-on-/' >>"$samples"
    "$build/bench/keywarden_bench_unwiped" notes 5 "$size" program |
      sed 's/^/wipe-off-/' >>"$samples"
  done
done
for size in "${sizes[@]}"; do
  for which in program bare fill-whole fill-pieces; do
    "$build/bench/keywarden_bench" memory "$which" "$size" | grep '^memory-' >>"$samples"
  done
  "$build/bench/keywarden_bench_unwiped" memory program "$size" | grep '^memory-' |
    sed 's/^memory-/memory-unwiped-/' >>"$samples"
done
"$build/bench/keywarden_bench" memory unlock 1024 | grep '^memory-' >>"$samples"

python3 "$root/bench/report.py" "$samples" "$root/bench/BENCHMARKS.md.in" "$root/BENCHMARKS.md" \
  "$build/notes.dat"
gnuplot -e "data='$build/notes.dat'; out='$root/bench/notes.png'" "$root/bench/notes.gp"
echo "wrote $root/BENCHMARKS.md and $root/bench/notes.png" >&2
