#!/usr/bin/env bash
# Install what the project needs, build it warning-free and run every test;
# then run the tests that guard memory handling once more under the
# address and leak sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j "$(nproc)" "$@")

SAN_DIR=${SAN_BUILD_DIR:-build-asan}
BUILD_DIR=$SAN_DIR scripts/build.sh -DZARV_SANITIZE=address -DZARV_BUILD_BENCH=OFF
(cd "$SAN_DIR" && ctest --output-on-failure -j "$(nproc)" -L "compiler|foundation")
