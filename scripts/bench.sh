#!/usr/bin/env bash
# Every ratio we track, in one table: builds the benchmarks in release mode
# (BENCH_BUILD_DIR, default ./build-bench) and runs them. Each row is ours
# against the reference measured in the same run: interleaved batches of both
# sides, median of the per-round ratios, so load from other processes moves
# both sides alike. The load average is printed with the table: the thread
# scaling row needs two free cores to mean anything.
#
#   scripts/bench.sh                     build, then the table
#   ZIR_BENCH_ROUNDS=31 scripts/bench.sh more rounds per figure (default 15)
#   ZIR_BENCH_BATCH_MS=100 ...           longer batches (default 40 ms)
#   ZIR_BENCH_ONLY=threads ...           only the signing rows whose text holds this
#   BENCH_NO_BUILD=1 scripts/bench.sh    run what is built
#   BENCH_AUTOGROUP_NICE=-10 scripts/bench.sh
#                                        Linux, as root: the benchmarks run in a
#                                        scheduler group of their own with that
#                                        nice value, so other sessions' work
#                                        (builds, fuzzing) leaves them both cores
#                                        for the length of the run
#
# Hot-plug rows need umockdev-wrapper (fake USB devices); without it they are
# left out with a note.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BENCH_BUILD_DIR:-build-bench}
JOBS=${JOBS:-$(nproc 2>/dev/null || sysctl -n hw.ncpu)}

if [ -z "${BENCH_NO_BUILD:-}" ]; then
  launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  mkdir -p "$BUILD_DIR"
  log="$BUILD_DIR/bench-build.log"
  echo "building the benchmarks (release) in $BUILD_DIR (progress in $log) ..." >&2
  # The hot-plug bench exists only where umockdev does.
  if ! { cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DZIR_SANITIZE= -DZIR_BUILD_TESTS=OFF \
           -DZIR_BUILD_BENCH=ON "${launcher[@]}" &&
         targets=(zir_bench_signing) &&
         help=$(cmake --build "$BUILD_DIR" --target help) &&
         { [[ $help != *bench_hotplug* ]] || targets+=(bench_hotplug); } &&
         nice cmake --build "$BUILD_DIR" -j "$JOBS" --target "${targets[@]}"; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "bench build FAILED (whole log: $log)" >&2
    exit 1
  fi
fi

# Logs of the library go to a scratch folder, never to a deployment's.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ZIR_LOG_FILE="$scratch/ZIRUKeyDriver.log"

load() { uptime | sed 's/.*load average/load average/'; }

# Runs a benchmark program, in its own scheduler group when asked.
run() {
  if [ -n "${BENCH_AUTOGROUP_NICE:-}" ] && [ -e /proc/self/autogroup ]; then
    setsid -w bash -c 'echo "$0" >/proc/self/autogroup && exec "$@"' "$BENCH_AUTOGROUP_NICE" "$@"
  else
    "$@"
  fi
}

echo "load before: $(load); $(nproc) cores${BENCH_AUTOGROUP_NICE:+; scheduler group nice $BENCH_AUTOGROUP_NICE}"
echo
echo "| measurement | ours | reference | ratio | goal |"
echo "|---|---|---|---|---|"
run "$BUILD_DIR/bench/signing/zir_bench_signing" --ratios
if command -v umockdev-wrapper >/dev/null 2>&1 && [ -x "$BUILD_DIR/bench/hotplug/bench_hotplug" ]; then
  run umockdev-wrapper "$BUILD_DIR/bench/hotplug/bench_hotplug" --ratios
else
  echo "| Hot-plug arrival and departure | not measured (needs umockdev-wrapper) | | | |"
fi
echo
echo "load after: $(load)"
