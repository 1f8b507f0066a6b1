#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Keywarden need.
# Runs apt-get as root, or through sudo otherwise; installs only what is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git clang-format
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  libsodium-dev
  # fonts: PT Sans, with Cyrillic glyphs, stands in for "MS Sans Serif" (fits every label at
  # 96 dpi); DejaVu is the toolkit's own default face
  fonts-paratype fonts-dejavu-core fontconfig
  # the Debian package that cpack makes
  dpkg-dev file
  # tests of the real program in a real X server
  xvfb xauth xdotool x11-utils imagemagick strace libx11-dev python3 util-linux
  # sanitizers and fuzzing
  clang libclang-rt-14-dev
  # Windows resource script check
  binutils-mingw-w64-x86-64
  # desktop entry check
  desktop-file-utils
  # benchmarks (bench/run.sh): an X client that sees windows painted, and the plot
  libxdamage-dev gnuplot-nox
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
