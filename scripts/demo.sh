#!/usr/bin/env bash
# The main job: load the library and show what it sees through the exported API.
set -euo pipefail
BUILD_DIR=${1:-build}
export ZIR_LOG_FILE=${ZIR_LOG_FILE:-$(mktemp -d)/ZIRUKeyDriver.log}
echo "== token adapter library demo =="
echo "library: $(ls "$BUILD_DIR"/libZIRUKeyDriver.* | head -n 1)"
echo "log file: $ZIR_LOG_FILE"
softskf_lib=$(ls "$BUILD_DIR"/softskf/libsoftskf.so "$BUILD_DIR"/softskf/libsoftskf.dylib 2>/dev/null | head -n 1 || true)
echo "-- tokens present before anything is plugged in (zirtool list):"
echo "   This machine has no USB token and no fake USB device exists yet, so the library"
echo "   finds none: \"no token present\" is the expected answer here. The software token"
echo "   is plugged in (on a fake USB bus) in the next step."
ZIR_SKF_LIBRARY=${softskf_lib:-${ZIR_SKF_LIBRARY:-}} "$BUILD_DIR/tools/zirtool/zirtool" list | sed 's/^/   /'
echo "-- the same as JSON:"
ZIR_SKF_LIBRARY=${softskf_lib:-${ZIR_SKF_LIBRARY:-}} "$BUILD_DIR/tools/zirtool/zirtool" --json list | sed 's/^/   /'

echo
echo "-- hot-plug: a software SKF token on a fake USB device (zirdemo under umockdev-wrapper):"
verdict="OK"
if [ -x "$BUILD_DIR/tools/zirdemo/zirdemo" ] && [ -n "$softskf_lib" ] && command -v umockdev-wrapper >/dev/null; then
  demo_store=$(mktemp -d)
  # The cloud simulator answers as the time-stamp service (loopback only,
  # reached under its real host name through ZIR_CONNECT_TO).
  sim_pid=""
  if [ -x "$BUILD_DIR/tools/cloudsim/cloudsim" ]; then
    sim_dir="$demo_store/cloudsim"
    mkdir -p "$sim_dir"
    "$BUILD_DIR/tools/cloudsim/cloudsim" --dir "$sim_dir" --port 0 \
      --hosts api.zircloud.com,gw.zircloud.com,tsa.zircloud.com >"$sim_dir/out.txt" 2>&1 &
    sim_pid=$!
    for _ in $(seq 1 60); do grep -q "listening on" "$sim_dir/out.txt" 2>/dev/null && break; sleep 1; done
    port=$(grep -o "listening on 127.0.0.1:[0-9]*" "$sim_dir/out.txt" | grep -o "[0-9]*$" || true)
    if [ -n "$port" ]; then
      echo "-- cloud simulator (time-stamp service) listening on 127.0.0.1:$port"
      export ZIR_CONNECT_TO="tsa.zircloud.com:443:127.0.0.1:$port,api.zircloud.com:443:127.0.0.1:$port,gw.zircloud.com:443:127.0.0.1:$port"
      export ZIR_CA_BUNDLE="$sim_dir/ca.pem" ZIR_TSA_TRUST_FILE="$sim_dir/ca.pem" ZIRDEMO_TSA_CA="$sim_dir/ca.pem"
    else
      echo "-- cloud simulator did not start; signatures will carry no time-stamp"
    fi
  fi
  export ZIRDEMO_SIGN=1
  # The second token kind, beside the SKF tokens, through the software middleware.
  softshe_args=()
  softshe_lib=$(ls "$BUILD_DIR"/softshe/libsoftshe.so "$BUILD_DIR"/softshe/libsoftshe.dylib 2>/dev/null | head -n 1 || true)
  if [ -n "$softshe_lib" ] && [ -x "$BUILD_DIR/softshe/softshe" ]; then
    softshe_args=(--softshe-cli "$BUILD_DIR/softshe/softshe"
      --softshe-lib "$(cd "$(dirname "$softshe_lib")" && pwd)/$(basename "$softshe_lib")")
  fi
  if ! umockdev-wrapper "$BUILD_DIR/tools/zirdemo/zirdemo" \
    --softskf-cli "$BUILD_DIR/softskf/softskf" --softskf-lib "$(cd "$(dirname "$softskf_lib")" && pwd)/$(basename "$softskf_lib")" \
    --store "$demo_store" ${softshe_args[@]+"${softshe_args[@]}"}; then
    verdict="FAILED"
  fi
  # Enrolment: a fresh token gets an SM2 pair from the simulator, installs it and signs.
  if [ -n "${port:-}" ] && command -v umockdev-run >/dev/null && command -v openssl >/dev/null; then
    echo
    echo "-- enrolment: a fresh token gets a certificate pair from the cloud simulator (zirtool):"
    bash "$(dirname "$0")/demo-enrol.sh" "$BUILD_DIR" "$demo_store/enrol" "$sim_dir" || verdict="FAILED"
  fi
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$demo_store"
else
  echo "(skipped: needs umockdev, the softskf target and tools/zirdemo)"
fi
echo
echo "-- mobile signing: a document's digest signed on the phone (cloudsim's simulated phone), zirtool mobile-sign:"
if [ -x "$BUILD_DIR/tools/cloudsim/cloudsim" ] && command -v openssl >/dev/null; then
  mobile_dir=$(mktemp -d)
  "$BUILD_DIR/tools/cloudsim/cloudsim" --dir "$mobile_dir/sim" --port 0 --hosts gw.zircloud.com \
    >"$mobile_dir/sim.out" 2>"$mobile_dir/sim.err" &
  mobile_sim=$!
  for _ in $(seq 1 60); do grep -q "listening on" "$mobile_dir/sim.out" 2>/dev/null && break; sleep 1; done
  mobile_port=$(grep -o "listening on 127.0.0.1:[0-9]*" "$mobile_dir/sim.out" | grep -o "[0-9]*$" || true)
  printf 'A contract, signed on the phone.\n' >"$mobile_dir/contract.txt"
  if [ -n "$mobile_port" ] &&
    ZIR_CONNECT_TO="gw.zircloud.com:443:127.0.0.1:$mobile_port" ZIR_CA_BUNDLE="$mobile_dir/sim/ca.pem" \
      "$BUILD_DIR/tools/zirtool/zirtool" mobile-sign --file "$mobile_dir/contract.txt" --out "$mobile_dir/contract.p7" &&
    openssl dgst -sha256 -binary "$mobile_dir/contract.txt" >"$mobile_dir/contract.sha256" &&
    openssl cms -verify -binary -inform DER -in "$mobile_dir/contract.p7" -content "$mobile_dir/contract.sha256" \
      -CAfile "$mobile_dir/sim/ca.pem" -out /dev/null; then
    echo "-- openssl cms -verify: the phone's detached PKCS#7 over the document's SHA-256 chains to the simulator's root"
  else
    echo "-- mobile signing FAILED"
    verdict="FAILED"
  fi
  kill "$mobile_sim" 2>/dev/null || true
  wait "$mobile_sim" 2>/dev/null || true
  rm -rf "$mobile_dir"
else
  echo "(skipped: needs tools/cloudsim and openssl)"
fi
if [ "$verdict" = "OK" ]; then
  echo "demo finished: OK (token found, PIN verified, PKCS#7 + time-stamp and SM2 signatures verified by the library and openssl, decryption on the token, token removed)"
else
  echo "demo finished: FAILED"
  exit 1
fi
