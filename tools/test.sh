#!/usr/bin/env bash
# Builds and runs every test: the full suite with warnings as errors, then the
# concurrency tests under ThreadSanitizer and, on machines with four cores or
# more, the full suite under AddressSanitizer (a two-core machine would take
# too long for CI). QN_SANITIZERS=none|tsan|all overrides the choice.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Clones in other folders share the cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=${QN_JOBS:-$(nproc)}
sanitizers=${QN_SANITIZERS:-$([ "$(nproc)" -ge 4 ] && echo all || echo tsan)}

cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
ctest --test-dir build/ci --output-on-failure -j "$jobs"

if [ "$sanitizers" != none ]; then
  cmake --preset tsan >/dev/null
  # Only the concurrency tests run here, so only they are built (a test's
  # target has the test's name).
  mapfile -t concurrency < <(ctest --test-dir build/tsan -N -L concurrency | sed -n 's/^ *Test *#[0-9]*: //p')
  cmake --build --preset tsan -j "$jobs" --target "${concurrency[@]}"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L concurrency
fi
if [ "$sanitizers" = all ]; then
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j "$jobs"
  ASAN_OPTIONS="detect_leaks=1" \
    ctest --test-dir build/asan --output-on-failure -j "$jobs"
fi
