#!/usr/bin/env bash
# The module zir.so through the openssl command line over software tokens:
# the README's session run as written, then decryption, PIN and naming
# failures, each output checked by plain openssl or softskf.
# Usage: openssl-cli.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
# In a sanitizer build zir.so brings the sanitizer runtime into openssl, a
# program built without it: its exit-time leak check would run before OpenSSL
# unloads the providers, and cannot see OpenSSL's own heap, so it would take
# every provider object for a leak. Memory errors are still caught; leaks
# are checked in process by the unit tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
trap 'rm -rf "$work"' EXIT
fail() { echo "openssl-cli: $*" >&2; exit 1; }
expect_in() { grep -qF -- "$1" <<<"$2" || { echo "$2"; fail "missing from the output: $1"; }; }

# 1. The README block, as a user pastes it.
block=$(awk '/<!-- provider:begin -->/ { on = 1; next } /<!-- provider:end -->/ { on = 0 } on' "$src/README.md" |
  sed '/^```/d')
[ -n "$block" ] || fail "README.md has no provider block"
if ! out=$(cd "$src" && TMPDIR="$work" BUILD="$build" bash -euo pipefail -c "$block" 2>&1); then
  echo "$out"
  fail "the README session failed"
fi
[ "$(grep -c '^Verified OK' <<<"$out")" = 2 ] || { echo "$out"; fail "two signatures should verify"; }
[ "$(grep -c 'Certificate request self-signature verify OK' <<<"$out")" = 2 ] || { echo "$out"; fail "two requests should verify"; }
expect_in "CMS Verification successful" "$out"
echo "openssl-cli: README session OK"

# 2. Decryption, PIN and naming failures on tokens of our own.
export ZIR_SKF_LIBRARY="$build/softskf/libsoftskf.so" ZIR_SOFTSKF_DIR="$work/store"
softskf() { "$build/softskf/softskf" "$@"; }
ZIR="-provider-path $build/ossl-modules -provider zir -provider default"
cd "$work"
softskf make-test-token --serial RSAENC01 --type rsa --with-enc --enc-cert-out rsa-enc.pem >/dev/null
softskf make-test-token --serial SM2ENC01 --with-enc --enc-cert-out sm2-enc.pem >/dev/null
head -c 48 /dev/urandom > secret.bin
for t in rsa:RSAENC01:CntRSA sm2:SM2ENC01:CntSM2256; do
  IFS=: read -r kind serial cnt <<<"$t"
  openssl x509 -in "$kind-enc.pem" -pubkey -noout > "$kind-enc.pub"
  openssl pkeyutl -encrypt -pubin -inkey "$kind-enc.pub" -in secret.bin -out "$kind.ct"
  openssl pkeyutl -decrypt $ZIR -inkey "zir:serial=$serial;container=$cnt;type=enc;pin-value=36925814" \
    -in "$kind.ct" -out "$kind.pt"
  cmp -s secret.bin "$kind.pt" || fail "$kind decryption on the token gave other bytes"
done
echo "openssl-cli: RSA and SM2 decryption OK"

user_tries() { softskf pin-info --serial "$1" | awk '$2 == "user" { sub("remaining=", "", $4); print $4 }'; }
sign() { openssl pkeyutl -sign $ZIR -inkey "$1" -rawin -digest sha256 -in secret.bin -out x.sig 2>&1; }
[ "$(user_tries RSAENC01)" = 6 ] || fail "a fresh token should have 6 tries"

out=$(sign "zir:serial=RSAENC01;container=CntRSA;pin-value=00000000") && fail "a wrong PIN signed"
expect_in "wrong PIN for token RSAENC01 (5 tries left)" "$out"
[ "$(user_tries RSAENC01)" = 5 ] || fail "a wrong PIN should cost exactly one try"

for uri in "zir:serial=NOSUCH01;container=CntRSA;pin-value=00000000" \
           "zir:serial=RSAENC01;container=NoSuchContainer;pin-value=00000000"; do
  out=$(sign "$uri") && fail "$uri signed"
  case "$uri" in
    *NOSUCH01*) expect_in "no token with serial NOSUCH01 is present" "$out" ;;
    *) expect_in "token RSAENC01 has no container NoSuchContainer" "$out" ;;
  esac
done
[ "$(user_tries RSAENC01)" = 5 ] || fail "an unknown serial or container must not try the PIN"
# (openssl itself echoes the -inkey argument; the provider's text never has the PIN.)
grep 'Provider routines' <<<"$out" | grep -qF 00000000 && fail "the PIN appears in the provider's message"

out=$(sign "zir:serial=RSAENC01;container=CntRSA;colour=blue") && fail "an unknown attribute was accepted"
echo "openssl-cli: failures OK"
