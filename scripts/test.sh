#!/usr/bin/env bash
# Install what the project needs, build it warning-free and run every test;
# then run the whole suite once more under the address, leak and undefined
# behaviour sanitizers; then run every fuzz target for a bounded time in the
# clang fuzz build. Each pass has a build folder of its own.
#
#   SAN_BUILD_DIR     sanitizer build folder (build-asan)
#   SAN_LABELS        ctest labels of the sanitizer pass (default: all tests);
#                     "unit|e2e" if CI time gets tight
#   FUZZ_SECONDS      seconds per fuzz target (60); 0 skips the fuzz pass
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j "$(nproc)" "$@")

SAN_DIR=${SAN_BUILD_DIR:-build-asan}
BUILD_DIR=$SAN_DIR scripts/build.sh -DZARV_SANITIZE=address,undefined -DZARV_BUILD_BENCH=OFF
san_labels=()
if [ -n "${SAN_LABELS:-}" ]; then san_labels=(-L "$SAN_LABELS"); fi
(cd "$SAN_DIR" &&
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure -j "$(nproc)" "${san_labels[@]}")

if [ "${FUZZ_SECONDS:-60}" != "0" ]; then
  scripts/fuzz.sh all "${FUZZ_SECONDS:-60}"
fi
