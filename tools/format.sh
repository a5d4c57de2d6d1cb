#!/usr/bin/env bash
# Brings the C++ sources to the project's layout (.clang-format). With
# --check it changes nothing and exits 1 when a file would change.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --check ]; then
  clang-format --dry-run -Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi
