#!/usr/bin/env bash
# Sets up and builds Velunor, then runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh "$@"
build_dir=${VELUNOR_BUILD_DIR:-build}
cd "$build_dir"
ctest --output-on-failure -j "$(nproc)"
