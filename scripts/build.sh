#!/usr/bin/env bash
# Configure and build into build/ (programs in build/bin, libraries in build/lib).
# BUILD_TARGETS (blank-separated) builds only those targets, not every one.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
read -r -a targets <<< "${BUILD_TARGETS:-}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARV_WERROR=ON "$@"
cmake --build "$BUILD_DIR" -j "$(nproc)" ${targets[@]+--target "${targets[@]}"}
