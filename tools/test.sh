#!/usr/bin/env bash
# Builds and runs every test: the full suite with warnings as errors, then the
# concurrency tests under ThreadSanitizer and the full suite under AddressSanitizer.
# QN_SANITIZERS=none skips the sanitizer builds (for a quick local run).
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Clones in other folders share the cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=$(nproc)

cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
ctest --test-dir build/ci --output-on-failure -j "$jobs"

case "${QN_SANITIZERS:-all}" in
  none) ;;
  *)
    cmake --preset tsan >/dev/null
    cmake --build --preset tsan -j "$jobs"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L concurrency
    cmake --preset asan >/dev/null
    cmake --build --preset asan -j "$jobs"
    ASAN_OPTIONS="detect_leaks=1" \
      ctest --test-dir build/asan --output-on-failure -j "$jobs"
    ;;
esac
