#!/usr/bin/env bash
# Brings the C++ sources to the project's layout (.clang-format). With
# --check it changes nothing and exits 1 when a file would change.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --check ]; then
  # Another major version of clang-format lays some lines out differently:
  # the tree keeps the layout of the one tools/install-deps.sh installs.
  clang-format --dry-run -Werror "${files[@]}" || {
    echo "format: the files above differ from the layout of $(clang-format --version); tools/format.sh fixes them" >&2
    exit 1
  }
else
  clang-format -i "${files[@]}"
fi
