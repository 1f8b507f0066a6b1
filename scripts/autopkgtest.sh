#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the package's own tests (debian/tests) on the package that scripts/package.sh left in
# dist/, installed on this machine, as Debian's CI runs them: autopkgtest with the null server.
# Installing needs root (or sudo); when keywarden was not installed before, it is purged again
# afterwards. The tests' logs are kept in build-test/autopkgtest/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
deb="$root/dist/keywarden_${version}_$(dpkg-architecture -q DEB_HOST_ARCH).deb"
if [ ! -f "$deb" ]; then
  echo "autopkgtest.sh: no $deb; scripts/package.sh builds it" >&2
  exit 1
fi
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "autopkgtest.sh: installing the package needs root: run this as root, or install sudo" >&2
  exit 1
fi

# The tests need only debian/ and the session drivers of tests/support, not the build folders.
tree=$(mktemp -d)
was_installed=$(dpkg-query -W -f='${Status}' keywarden 2>/dev/null | grep -c 'ok installed' || true)
finish() {
  rm -rf "$tree"
  if [ "$was_installed" = 0 ] && dpkg-query -W -f='${Status}' keywarden 2>/dev/null |
                                 grep -q 'ok installed'; then
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get -o DPkg::Lock::Timeout=600 purge -y -q keywarden >/dev/null
  fi
}
trap finish EXIT
mkdir -p "$tree/source/tests"
cp -r "$root/debian" "$tree/source/"
cp -r "$root/tests/support" "$tree/source/tests/"
output="$root/build-test/autopkgtest"
rm -rf "$output"
mkdir -p "$(dirname "$output")"
"${as_root[@]}" autopkgtest --output-dir="$output" "$deb" "$tree/source/" -- null
