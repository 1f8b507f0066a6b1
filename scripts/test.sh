#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Keywarden and runs its whole test suite.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh" test
cmake -S "$root" -B "$root/build-test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build-test"
# The Debian package, for the suite's test of what it installs (tests/package).
bash "$root/scripts/package.sh"
# The package's own tests (debian/tests) on that package installed here, as Debian's CI runs
# them: autopkgtest with the null server.
bash "$root/scripts/autopkgtest.sh"
ctest --test-dir "$root/build-test" --output-on-failure -j"$(nproc)"

# The same suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer. No
# suppressions: the suite runs clean without any. GCC 12's LeakSanitizer misreads the
# thread-local block of a library loaded at run time under glibc 2.36 (it reports "DTLS at
# 0x8c9-0x8000019cb") and its tracer then crashes in the leak check at exit, as it did for
# test_notes_cases; not following __tls_get_addr keeps it to the blocks it reads right.
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKEYWARDEN_SANITIZE=ON >/dev/null
cmake --build "$root/build-asan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j"$(nproc)"

# libFuzzer targets for the setting parser and the code-page decoder, built with clang; each
# runs for a bounded time from its committed seed corpus.
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEYWARDEN_FUZZ=ON >/dev/null
cmake --build "$root/build-fuzz" --target keywarden_fuzz
ctest --test-dir "$root/build-fuzz" -L fuzz --output-on-failure -j"$(nproc)"
