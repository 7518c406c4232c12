#!/usr/bin/env bash
# One entry point for users and CI:
#   ./run.sh test   install dependencies, build, run the whole test suite
#   ./run.sh demo   install, build, run the demo session against the software
#                   token, a fake USB device and the cloud simulator
#   ./run.sh build  install dependencies and build (the README's first run)
# Environment: BUILD_DIR (default ./build), ZIR_SANITIZE (address|thread),
# JOBS (default: number of cores), CMAKE_ARGS (extra configure options),
# CTEST_ARGS (extra ctest options, e.g. "-L unit").
set -euo pipefail
cd "$(dirname "$0")"

cmd=${1:-}
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc 2>/dev/null || sysctl -n hw.ncpu)}

build() {
  bash scripts/install-deps.sh
  # shellcheck disable=SC2086
  cmake -S . -B "$BUILD_DIR" -DZIR_SANITIZE="${ZIR_SANITIZE:-}" ${CMAKE_ARGS:-} >/dev/null
  cmake --build "$BUILD_DIR" -j "$JOBS"
}

# The same, with the compiler's progress in a log file instead of the screen;
# its end is shown when the build fails.
quiet_build() {
  mkdir -p "$BUILD_DIR"
  local log="$BUILD_DIR/build.log"
  echo "building in $BUILD_DIR (progress in $log) ..."
  if ! build >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "build FAILED (whole log: $log)" >&2
    exit 1
  fi
  echo "built."
}

case "$cmd" in
  test)
    build
    # Tests must never write into a deployment's log folder.
    export ZIR_LOG_FILE=${ZIR_LOG_FILE:-$(mktemp -d)/ZIRUKeyDriver.log}
    # umockdev's preload library comes before the sanitizer runtime in the
    # library list of fake-USB tests; that order is harmless here.
    export ASAN_OPTIONS=${ASAN_OPTIONS:-verify_asan_link_order=0:detect_leaks=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    export TSAN_OPTIONS=${TSAN_OPTIONS:-verify_interceptors=0 suppressions=$PWD/tests/support/tsan.supp}
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" ${CTEST_ARGS:-}
    ;;
  demo)
    quiet_build
    exec bash scripts/demo.sh "$BUILD_DIR"
    ;;
  build)
    quiet_build
    ;;
  *)
    echo "usage: ./run.sh test|demo|build" >&2
    exit 2
    ;;
esac
