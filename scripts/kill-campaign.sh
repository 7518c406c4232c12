#!/usr/bin/env bash
# Kill campaign: the software token's store writer is killed with SIGKILL at
# random points of its changes ROUNDS times (default 100); after every kill
# the store must load and hold the old or the new state. Prints the figure.
# CI runs the same test with 10 kills (ctest softskf.kill_campaign).
#
#   scripts/kill-campaign.sh [ROUNDS]
#
# Environment: BUILD_DIR (default build), JOBS (default 2), NICE (default 19),
# SOFTSKF_KILL_SEED (repeat a run's kill points).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-100}
build=${BUILD_DIR:-build}
nice_level=${NICE:-19}
if ! [[ "$rounds" =~ ^[0-9]+$ ]] || [ "$rounds" -eq 0 ]; then
  echo "usage: scripts/kill-campaign.sh [ROUNDS]" >&2
  exit 2
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DZIR_BUILD_BENCH=OFF >/dev/null
fi
nice -n "$nice_level" cmake --build "$build" -j "${JOBS:-2}" --target softskf_kill_campaign >/dev/null
log=$(mktemp)
rc=0
SOFTSKF_KILL_ROUNDS="$rounds" nice -n "$nice_level" "$build/tests/softskf/softskf_kill_campaign" >"$log" 2>&1 || rc=$?
if [ "$rc" -ne 0 ]; then
  cat "$log" >&2
fi
grep '^kill campaign:' "$log" || echo "kill campaign: no figure (the test did not finish)"
echo "kill campaign result: $([ "$rc" -eq 0 ] && echo passed || echo FAILED)"
rm -f "$log"
exit "$rc"
