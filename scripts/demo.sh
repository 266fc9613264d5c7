#!/usr/bin/env bash
# Install what the project needs, build it and show what the build is.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
cat "${BUILD_DIR:-build}/version.txt"
