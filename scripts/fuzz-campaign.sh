#!/usr/bin/env bash
# Fuzz campaign: builds every libFuzzer target of the fuzz configuration
# (clang, ASan+UBSan) and runs each in turn for SECONDS, at low priority,
# then prints executions and crashes per target. Not part of CI, which runs
# each target for a few seconds through ctest.
#
#   scripts/fuzz-campaign.sh SECONDS
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz), JOBS (build jobs,
# default 2), NICE (default 19), FUZZ_FILTER (a regular expression on the
# target names, default all). Each target's corpus grows in the build folder
# (the seed corpus in the source tree is only read); logs and any crash
# inputs go to $FUZZ_BUILD_DIR/campaign-<date>/. Exit status 1 when a target
# crashed.
set -euo pipefail
cd "$(dirname "$0")/.."

secs=${1:-}
if ! [[ "$secs" =~ ^[0-9]+$ ]] || [ "$secs" -eq 0 ]; then
  echo "usage: scripts/fuzz-campaign.sh SECONDS" >&2
  exit 2
fi
build=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${JOBS:-2}
nice_level=${NICE:-19}
filter=${FUZZ_FILTER:-.}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -DZIR_FUZZ=ON -DZIR_SANITIZE=address \
  -DZIR_BUILD_TESTS=OFF -DZIR_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
nice -n "$nice_level" cmake --build "$build" -j "$jobs" --target zir_fuzz_all >/dev/null

out="$build/campaign-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out"
ctest --test-dir "$build" -L fuzz --show-only=json-v1 >"$out/tests.json"
cmake -DJSON="$out/tests.json" -DOUT="$out/targets.txt" -P scripts/fuzz-targets.cmake

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
sep=$'\x1f'
rows=()
crashed=0
while IFS=$'\x1e' read -r name env command; do
  [[ "$name" =~ $filter ]] || continue
  IFS="$sep" read -r -a envs <<<"$env"
  IFS="$sep" read -r -a cmd <<<"$command"
  short=${name#fuzz.}
  echo "running $short for ${secs}s ..." >&2
  rc=0
  env "${envs[@]}" nice -n "$nice_level" "${cmd[@]}" -max_total_time="$secs" -print_final_stats=1 \
    -artifact_prefix="$out/$short-" </dev/null >"$out/$short.log" 2>&1 || rc=$?
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$out/$short.log" | grep -o '[0-9]*$' | tail -n 1 || true)
  execs=${execs:-0}
  crashes=$(find "$out" -maxdepth 1 -name "$short-*" -type f | wc -l | tr -d ' ')
  if [ "$rc" -ne 0 ] && [ "$crashes" -eq 0 ]; then crashes=1; fi
  [ "$crashes" -eq 0 ] || crashed=1
  corpus=0
  for arg in "${cmd[@]:1}"; do
    if [ -d "$arg" ]; then corpus=$(find "$arg" -type f | wc -l | tr -d ' '); break; fi
  done
  rows+=("$(printf '%-24s %8s %14s %10s %8s %8s' "$short" "$secs" "$execs" "$((execs / secs))" "$corpus" "$crashes")")
done <"$out/targets.txt"

echo
echo "fuzz campaign: ${#rows[@]} targets, ${secs}s each (logs and crash inputs in $out)"
printf '%-24s %8s %14s %10s %8s %8s\n' target seconds executions "exec/s" corpus crashes
printf '%s\n' "${rows[@]}"
exit "$crashed"
