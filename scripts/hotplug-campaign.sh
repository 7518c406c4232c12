#!/usr/bin/env bash
# Hot-plug campaign: two fake USB devices paired with software tokens are
# plugged and unplugged while two client threads call the API (device ids,
# PIN, certificate, seal signature, certificate info): ASAN_CYCLES cycles
# under ASan+UBSan (default 1000) and TSAN_CYCLES under TSan (default 200).
# Prints each run's figure and the number of sanitizer reports; passes when
# both runs pass with 0 reports and the registry ends empty. CI runs the same
# test with 20 cycles (ctest device_hotplug_campaign).
#
#   scripts/hotplug-campaign.sh [ASAN_CYCLES [TSAN_CYCLES]]
#
# Environment: JOBS (default 2), NICE (default 19); the sanitizer builds go
# to build-asan and build-tsan.
set -euo pipefail
cd "$(dirname "$0")/.."
asan_cycles=${1:-1000}
tsan_cycles=${2:-200}
nice_level=${NICE:-19}
for n in "$asan_cycles" "$tsan_cycles"; do
  if ! [[ "$n" =~ ^[0-9]+$ ]]; then
    echo "usage: scripts/hotplug-campaign.sh [ASAN_CYCLES [TSAN_CYCLES]]" >&2
    exit 2
  fi
done
command -v umockdev-wrapper >/dev/null || { echo "umockdev-wrapper is needed" >&2; exit 2; }

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

status=0
# run FLAVOUR BUILD_DIR SANITIZER CYCLES
run() {
  local flavour=$1 build=$2 sanitizer=$3 cycles=$4
  [ "$cycles" -gt 0 ] || return 0
  cmake -S . -B "$build" -DZIR_SANITIZE="$sanitizer" -DZIR_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
  nice -n "$nice_level" cmake --build "$build" -j "${JOBS:-2}" --target device_hotplug_campaign >/dev/null
  local work log rc=0
  work=$(mktemp -d)
  log="$work/run.log"
  ZIR_HOTPLUG_CYCLES="$cycles" ZIR_LOG_FILE="$work/ZIRUKeyDriver.log" \
    ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    TSAN_OPTIONS="verify_interceptors=0 suppressions=$PWD/tests/support/tsan.supp" \
    nice -n "$nice_level" umockdev-wrapper "$build/tests/device/device_hotplug_campaign" >"$log" 2>&1 || rc=$?
  local reports
  reports=$(grep -cE 'ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer|runtime error:' "$log" || true)
  local figure
  figure=$(grep '^hot-plug campaign:' "$log" || echo "hot-plug campaign: no figure (the test did not finish)")
  echo "$flavour: $figure"
  echo "$flavour: sanitizer reports: $reports; test $([ "$rc" -eq 0 ] && echo passed || echo FAILED)"
  if [ "$rc" -ne 0 ] || [ "$reports" -ne 0 ]; then
    status=1
    cp "$log" "$build/hotplug-campaign.log"
    echo "$flavour: full output in $build/hotplug-campaign.log"
  fi
  rm -rf "$work"
}

run ASan build-asan address "$asan_cycles"
run TSan build-tsan thread "$tsan_cycles"
exit "$status"
