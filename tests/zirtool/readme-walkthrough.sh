#!/usr/bin/env bash
# The README's "First run without hardware" block, run as written (from the
# top of the source tree, with BUILD pointing at this build), and what a user
# should see from it.
# Usage: readme-walkthrough.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "readme-walkthrough: $*" >&2; exit 1; }

block=$(awk '/<!-- walkthrough:begin -->/ { on = 1; next } /<!-- walkthrough:end -->/ { on = 0 } on' "$src/README.md" |
  sed '/^```/d')
[ -n "$block" ] || fail "README.md has no walkthrough block"

cd "$src"
start=$(date +%s)
if ! out=$(TMPDIR="$work" BUILD="$build" bash -euo pipefail -c "$block" 2>&1); then
  echo "$out"
  fail "the walkthrough failed"
fi
echo "$out"
for expect in "* DEMO0001  type 0 (SKF)  library " "user PIN: 6 of 6 tries left" "PIN verified" \
  "signature written to hello.sig" "Verified OK" "no token present"; do
  grep -qF -- "$expect" <<<"$out" || fail "missing from the output: $expect"
done
echo "readme-walkthrough: OK in $(( $(date +%s) - start )) s"
