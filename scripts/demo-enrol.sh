#!/usr/bin/env bash
# Demo step: enrolment. A fresh software token without certificates gets an
# SM2 signing + encryption certificate pair issued by the cloud simulator and
# installed (zirtool enrol-pair), then signs; openssl checks the certificate
# chain and the signature against the simulator's CA.
#
# usage: demo-enrol.sh BUILD_DIR WORK_DIR SIM_DIR
# The simulator runs already; ZIR_CONNECT_TO and ZIR_CA_BUNDLE point at it.
set -euo pipefail
build=$1 work=$2 sim=$3
zirtool="$build/tools/zirtool/zirtool"
softskf_lib=$(ls "$build"/softskf/libsoftskf.so "$build"/softskf/libsoftskf.dylib 2>/dev/null | head -n 1 || true)
mkdir -p "$work"
export ZIR_SOFTSKF_DIR="$work/store" ZIR_SETTLE_MS=0
ZIR_SKF_LIBRARY="$(cd "$(dirname "$softskf_lib")" && pwd)/$(basename "$softskf_lib")"
export ZIR_SKF_LIBRARY
pin=36925814

# The token's USB device (1ea8:c109), present for each zirtool run.
"$build/softskf/softskf" usb-device --kind skf --serial ENROL001 --port 2 --out "$work/token.umockdev"

z() {
  { printf '   $ zirtool'; printf ' %q' "$@"; echo; } | sed "s/--pin $pin/--pin ******/"
  umockdev-run --device "$work/token.umockdev" -- "$zirtool" "$@" 2>>"$work/zirtool.stderr" | sed 's/^/     /'
}

echo "E1. a fresh software token without certificates"
"$build/softskf/softskf" init --serial ENROL001 --dir "$ZIR_SOFTSKF_DIR" | sed 's/^/     /'
z containers
echo "E2. key pair and request on the token, SM2 pair issued by the simulator and installed"
z enrol-pair --name "Demo Enrolee" --doc-id 110101199001011234 --order-id demo-enrol-1 --unit Demo --pin "$pin"
z containers
z cert-info
z cert-export --out "$work/sign.der"
echo "E3. openssl: the new certificate chains to the simulator's CA"
openssl x509 -inform DER -in "$work/sign.der" -out "$work/sign.pem"
openssl verify -vfyopt distid:1234567812345678 -CAfile "$sim/ca.pem" -untrusted "$sim/ca-sm2.pem" "$work/sign.pem" |
  sed 's/^/     /'
echo "E4. the token signs with the new key; openssl verifies under the new certificate"
printf 'signed with a freshly enrolled token\n' >"$work/message.txt"
z sign --kind seal --in "$work/message.txt" --out "$work/message.sig" --pin "$pin"
openssl x509 -in "$work/sign.pem" -pubkey -noout -out "$work/sign.pub"
openssl dgst -sm3 -verify "$work/sign.pub" -sigopt distid:1234567812345678 -signature "$work/message.sig" \
  "$work/message.txt" | sed 's/^/     /'
echo "enrolment demo: OK"
