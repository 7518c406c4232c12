#!/usr/bin/env bash
# The main job: load the library and show what it sees through the exported API.
set -euo pipefail
BUILD_DIR=${1:-build}
export ZIR_LOG_FILE=${ZIR_LOG_FILE:-$(mktemp -d)/ZIRUKeyDriver.log}
echo "== token adapter library demo =="
echo "library: $(ls "$BUILD_DIR"/libZIRUKeyDriver.* | head -n 1)"
echo "log file: $ZIR_LOG_FILE"
echo "-- tokens present (zirtool list):"
"$BUILD_DIR/tools/zirtool/zirtool" list
echo "-- the same as JSON:"
"$BUILD_DIR/tools/zirtool/zirtool" --json list
echo "demo finished: OK"
