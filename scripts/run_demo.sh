#!/usr/bin/env bash
# Sets up and builds Velunor, then runs it on the demo scene in ./data.
# On a display it shows its windows; without one it writes its results to ./out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec ./build/velunor "$@"
