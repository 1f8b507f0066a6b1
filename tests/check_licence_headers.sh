#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a source, script or build file of the project lacks its licence line near the top.
set -euo pipefail
cd "$1"
missing=0
while IFS= read -r -d '' file; do
  if ! head -n 3 -- "$file" | grep -q 'SPDX-License-Identifier: MIT'; then
    echo "no SPDX-License-Identifier line at the top of $file"
    missing=1
  fi
done < <(git ls-files -z '*.cpp' '*.h' '*.c' '*.rc' '*.rc.in' '*.py' '*.sh' '*.cmake' '*.gp' \
           'CMakeLists.txt' '*/CMakeLists.txt' .ci/run debian/rules)
exit "$missing"
