#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian 12 packages that Keywarden needs, and only those that are missing.
#   install-deps.sh run     what running the program needs
#   install-deps.sh build   run, and what building it and its Debian package needs
#   install-deps.sh test    build, and what the whole test suite needs (the default)
# Runs apt-get as root, or through sudo otherwise.
set -euo pipefail

part=${1:-test}
case "$part" in
  run | build | test) ;;
  *) echo "usage: install-deps.sh [run|build|test]" >&2; exit 64 ;;
esac

run_packages=(
  libqt6widgets6 libqt6gui6 libqt6dbus6 libsodium23
  # the password box composes its own dead keys and Compose sequences from the locale's table
  libxkbcommon0 libx11-data
  # Wayland sessions run the program natively with Qt's Wayland plugin
  qt6-wayland
  # fonts: PT Sans, with Cyrillic glyphs, stands in for "MS Sans Serif" (fits every label at
  # 96 dpi); DejaVu is the toolkit's own default face
  fonts-paratype fonts-dejavu-core fontconfig
)
build_packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev
  # the owner named to an X window manager, and notice of a window destroyed from outside
  libxcb1-dev
  libsodium-dev libxkbcommon-dev
  # fontconfig's configuration loaded on a thread of its own while the toolkit starts
  libfontconfig-dev
  # the Debian package (scripts/package.sh)
  dpkg-dev debhelper file fakeroot
  # the in-process tests that the package build runs (debian/rules): their support code and
  # scripts
  python3 libx11-dev
)
test_packages=(
  clang-format
  # tests of the real program in a real X server, under a window manager, under a Wayland
  # compositor, and read by a screen reader's stack
  xvfb xauth xdotool x11-utils imagemagick strace util-linux
  openbox weston dbus dbus-x11 at-spi2-core python3-pyatspi
  # a clipboard owner for the paste into the password box
  xclip
  # a real screen reader speaking to a silent speech server (its dummy module), and an input
  # method (ibus, with its keyboard layout engines) typed through under German and French layouts
  orca speech-dispatcher ibus x11-xkb-utils
  # GNOME: gnome-shell as a headless Wayland compositor with its Xwayland, and mutter as an X11
  # window manager (tests/gnome)
  gnome-shell mutter xwayland
  # the desktop's settings portal, which gives the program GNOME's text scaling on Wayland
  xdg-desktop-portal xdg-desktop-portal-gnome
  # age, to check that sealed notes open both ways between it and the program; XFixes, to read
  # the cursor the program shows while it opens one
  age libxfixes-dev
  # sanitizers and fuzzing
  clang libclang-rt-14-dev
  # Windows resource script check
  binutils-mingw-w64-x86-64
  # Debian's age: notes sealed by keywarden-seal and by the program's reader are tested against
  # it both ways, and the benchmarks time its opening
  age
  # checks of the Debian package and what it installs
  lintian devscripts appstream desktop-file-utils man-db
  # the manual pages read by mandoc's lint too, as man-db reads them
  mandoc
  # the package's own tests (debian/tests), run on the installed package as Debian's CI does
  autopkgtest
  # benchmarks (bench/run.sh): an X client that sees windows painted, the plot and callgrind's
  # instruction counts; the benchmark also times pinentry's GTK 2 dialog, the fastest of the
  # peers, in the same run
  libxdamage-dev gnuplot-nox valgrind pinentry-gtk2
  # KDE's compositor and window manager, on Wayland (with Xwayland) and on X11, with the
  # Breeze decoration that draws title bars and icons; python3-gi for KWin's screenshot call,
  # which passes a file descriptor over D-Bus
  kwin-wayland kwin-x11 kwin-style-breeze xwayland python3-gi
)

packages=("${run_packages[@]}")
[ "$part" = run ] || packages+=("${build_packages[@]}")
[ "$part" = test ] && packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "install-deps.sh: these Debian packages are missing: ${missing[*]}" >&2
  echo "install-deps.sh: run this script as root, or install sudo, or install them yourself with" >&2
  echo "  su -c 'apt-get install ${missing[*]}'" >&2
  exit 1
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q \
  --no-install-recommends "${missing[@]}"
