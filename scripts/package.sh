#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package of Keywarden from debian/ and leaves the .deb files (the program and
# its -dbgsym debug symbols), with the .buildinfo and .changes and the build's log (.build), in
# dist/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh" build

# dpkg-buildpackage writes its results beside the source folder; they are moved from there to
# dist/ as soon as it ends, also when it fails, so nothing stays behind outside the project.
parent=$(dirname "$root")
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
results=("keywarden_${version}_${arch}.deb" "keywarden-dbgsym_${version}_${arch}.deb"
         "keywarden_${version}_${arch}.buildinfo" "keywarden_${version}_${arch}.changes")
collect() {
  mkdir -p "$root/dist"
  for name in "${results[@]}"; do
    if [ -e "$parent/$name" ]; then mv -f "$parent/$name" "$root/dist/"; fi
  done
}
trap collect EXIT

# Only this build's results stay: no older version for a test or `apt-get install` to pick up.
rm -f "$root"/dist/keywarden_* "$root"/dist/keywarden-dbgsym_*
jobs=$(nproc)
cd "$root"
# The log shows what the build's own tests ran; the package test reads it.
mkdir -p "$root/dist"
DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=$jobs}" dpkg-buildpackage -us -uc -b 2>&1 |
  tee "$root/dist/keywarden_${version}_${arch}.build"
collect
echo "Packages in $root/dist:"
ls -1 "$root/dist"/*.deb
