#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The programs are started in the user's notes folder: a run path with an empty entry would make
# the loader look for libraries there. Fails if any given program carries one.
set -euo pipefail
status=0
for program in "$@"; do
  path=$(readelf -d "$program" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
  [ -z "$path" ] && continue
  case ":$path:" in
    *::*) echo "$program: run path '$path' has an empty entry (the current directory)"; status=1 ;;
  esac
done
exit $status
