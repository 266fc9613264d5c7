#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer in a folder of their own
# (build-fuzz, or $FUZZ_BUILD_DIR) and runs one target, or every target
# (FUZZ_JOBS at a time), for a bounded time.
#
#   scripts/fuzz.sh                    every target, 60 seconds each
#   scripts/fuzz.sh match_mask         one target, 60 seconds
#   scripts/fuzz.sh script 600         one target, ten minutes
#   scripts/fuzz.sh all 30             every target, 30 seconds each
#   scripts/fuzz.sh cgi_request 300    the CGI front end's request intake
#
# FUZZ_TOTAL_SECONDS, when set, is shared among the targets of an `all` run
# instead (CI's fuzz pass), in proportion to their weights: readers of bytes
# from a socket, a peer or a driver get twice the share of the others, in
# whole seconds, the seconds left over going one each to the first targets.
#
# The targets, their per-input time limits and their weights are listed in
# tests/fuzz/CMakeLists.txt (zarv_fuzz_targets). FUZZ_JOBS (nproc) bounds the
# build's parallel jobs and how many targets run at once.
#
# The folder may also be CI's sanitizer build (scripts/test.sh runs the fuzz
# pass there, FUZZ_BUILD_DIR=build-asan): a folder already configured keeps
# its tests; a new one gets only the fuzz programs.
#
# Inputs the fuzzer finds go to <folder>/fuzz-work/<target>/; a crash, a
# leak or a hang is written to <folder>/fuzz-crashes/<target>/ and fails
# the run. Copy such an input into tests/fuzz/corpus/<target>/ (named
# regress-<what>) once the reader is mended: the fuzz_replay tests then
# replay it in every build.
set -euo pipefail
cd "$(dirname "$0")/.."

TARGET=${1:-all}
SECONDS_EACH=${2:-60}
DIR=${FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${FUZZ_JOBS:-$(nproc)}

TOTAL=0
if [ "$TARGET" = "all" ]; then TOTAL=${FUZZ_TOTAL_SECONDS:-0}; fi

args=(-DZARV_SANITIZE=address,undefined -DZARV_FUZZ=ON -DZARV_FUZZ_SECONDS="$SECONDS_EACH"
      -DZARV_FUZZ_TOTAL_SECONDS="$TOTAL")
if [ ! -f "$DIR/CMakeCache.txt" ]; then
  args+=(-DZARV_BUILD_TESTS=OFF -DZARV_BUILD_BENCH=OFF)
fi
CC=${FUZZ_CC:-clang-14} CXX=${FUZZ_CXX:-clang++-14} \
  cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARV_WERROR=ON \
    "${args[@]}" >/dev/null
cmake --build "$DIR" --target fuzz_targets -j "$JOBS"

if [ "$TARGET" = "all" ]; then
  (cd "$DIR" && ctest -L '^fuzz$' -j "$JOBS" --output-on-failure --no-tests=error)
else
  (cd "$DIR" && ctest -R "^fuzz_${TARGET}\$" --output-on-failure --no-tests=error)
fi
