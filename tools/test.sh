#!/usr/bin/env bash
# Checks the layout of the sources, then builds and runs every test: the full
# suite with warnings as errors (and the names of every C++ file, against the
# kept-names list), clang's lock checks over the annotated classes, then
# the concurrency tests under ThreadSanitizer and, on machines with four cores
# or more, the full suite under AddressSanitizer (a two-core
# machine would take too long for CI).
# QN_SANITIZERS=none|tsan|all overrides the choice.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Clones in other folders share the cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=${QN_JOBS:-$(nproc)}
sanitizers=${QN_SANITIZERS:-$([ "$(nproc)" -ge 4 ] && echo all || echo tsan)}

# Each stage's time, and the compiler cache's hits, printed at the end.
timings=()
stage_start=$SECONDS
stage() {
  timings+=("$(printf '%-24s %5d s' "$1" $((SECONDS - stage_start)))")
  stage_start=$SECONDS
}
report() {
  echo "== stage times (total ${SECONDS} s)"
  printf '%s\n' "${timings[@]}"
  # The sanitized builds are large: a full disk shows here first.
  echo "== disk: $(df -h . | awk 'NR == 2 { print $4 " free of " $2 }')"
  if command -v ccache >/dev/null; then
    echo "== compiler cache"
    ccache --print-stats 2>/dev/null | awk -F'\t' '
      $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits += $2 }
      $1 == "cache_miss" { misses += $2 }
      END { total = hits + misses; printf "%d hits, %d misses (%.0f%% hit rate)\n", hits, misses,
                                           total ? 100 * hits / total : 0 }'
  fi
}
trap report EXIT
command -v ccache >/dev/null && ccache --zero-stats >/dev/null

# The layout first: it takes seconds and needs no build.
tools/format.sh --check
stage "layout (clang-format)"

cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
stage "build (ci)"
# The names of every C++ file of the tree, each translation unit parsed once
# (a unity batch as a whole); results of unchanged units come from
# build/ci/naming-cache.
tools/naming.sh
stage "names (clang-tidy)"
ctest --test-dir build/ci --output-on-failure -j "$jobs"
stage "tests (ci)"
# What the pages look like, for a person to open.
[ -f build/ci/artifacts/screenshots/index.html ] && echo "== screenshots: $PWD/build/ci/artifacts/screenshots/index.html"

# Clang compiles the annotated classes once more, as a check: nothing is
# linked or run, and the compiler cache keeps what did not change.
cmake --build --preset ci -j "$jobs" --target thread_safety_check
stage "lock checks (clang)"

if [ "$sanitizers" != none ]; then
  cmake --preset tsan >/dev/null
  # Only the concurrency tests run here, so only they are built (a test's
  # target has the test's name).
  mapfile -t concurrency < <(ctest --test-dir build/tsan -N -L concurrency | sed -n 's/^ *Test *#[0-9]*: //p')
  cmake --build --preset tsan -j "$jobs" --target "${concurrency[@]}"
  stage "build (tsan)"
  # GLib's slice allocator passes memory between threads through caches
  # ThreadSanitizer cannot see into (GLib is not instrumented); plain malloc
  # keeps its reports about our code.
  G_SLICE=always-malloc TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L concurrency
  stage "tests (tsan)"
fi
# The AddressSanitizer build takes about 6 GB; on a disk without room for
# it the stage is left out with a message instead of failing half-way.
if [ "$sanitizers" = all ]; then
  free_kb=$(df -Pk . | awk 'NR == 2 { print $4 }')
  built_kb=$(du -sk build/asan 2>/dev/null | cut -f1 || true)
  needed_kb=$((7 * 1024 * 1024 - ${built_kb:-0}))
  if [ "$free_kb" -lt "$needed_kb" ]; then
    echo "== AddressSanitizer stage left out: $((free_kb / 1024)) MB free, $((needed_kb / 1024)) MB needed"
    sanitizers=tsan
  fi
fi
if [ "$sanitizers" = all ]; then
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j "$jobs"
  stage "build (asan)"
  ASAN_OPTIONS="detect_leaks=1" \
    ctest --test-dir build/asan --output-on-failure -j "$jobs"
  stage "tests (asan)"
fi
