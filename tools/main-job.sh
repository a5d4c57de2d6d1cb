#!/usr/bin/env bash
# Sets up, builds and runs the main job on the embedded default organisation.
# The machine root is $TARVEL_ROOT (default: .tarvel-root in the clone).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export TARVEL_ROOT="${TARVEL_ROOT:-$PWD/.tarvel-root}"
cmake --preset default >/dev/null
# Only the program and what it loads, and the two tools that show its
# machine root (the README names them), not the tests or the benchmarks.
cmake --build --preset default -j "$(nproc)" --target tarvel-main tarvel-admin tarvel-reg
if [ -x build/default/bin/tarvel-main ]; then
  exec build/default/bin/tarvel-main "$@"
fi
echo "Built so far (build/default):"
ls build/default/bin build/default/lib 2>/dev/null | sed 's/^/  /'
echo "The mailbox processing run is not available in this build yet."
