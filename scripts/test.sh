#!/usr/bin/env bash
# Builds Keywarden and runs its whole test suite.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build-test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build-test"
ctest --test-dir "$root/build-test" --output-on-failure -j"$(nproc)"
