#!/usr/bin/env bash
# The install tree, run from a temporary prefix as a user would after
# `cmake --install build --prefix DIR`: the tools find the installed library
# through their RUNPATH ($ORIGIN/../lib) with no LD_LIBRARY_PATH, a software
# token made by the installed softskf is listed by the installed zirtool on the
# installed fake USB device, a client compiles against the installed headers
# and pkg-config file and runs, and every installed function declaration has
# its one-line documentation.
# Usage: install-tree.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
fail() { echo "install-tree: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install failed"; }
libdir=$(dirname "$(find "$prefix" -name 'libZIRUKeyDriver.so.1' | head -n 1)")
[ -n "$libdir" ] || fail "libZIRUKeyDriver.so.1 is not installed"
unset LD_LIBRARY_PATH

for tool in zirtool softskf softshe; do
  [ -x "$prefix/bin/$tool" ] || fail "bin/$tool is not installed"
  readelf -d "$prefix/bin/$tool" | grep -E 'R(UN)?PATH' | grep -qF '$ORIGIN/../lib' ||
    fail "bin/$tool has no RUNPATH \$ORIGIN/../lib: $(readelf -d "$prefix/bin/$tool" | grep -E 'R(UN)?PATH' || echo none)"
done
"$prefix/bin/zirtool" --version | grep -q '^zirtool ' || fail "installed zirtool does not run"

# A token and its fake USB device, from the installed programs and files.
export ZIR_SOFTSKF_DIR="$work/tokens" ZIR_SKF_LIBRARY="$libdir/libsoftskf.so" ZIR_SETTLE_MS=0 \
  ZIR_LOG_FILE="$work/zir.log"
"$prefix/bin/softskf" make-test-token --serial INSTALL01 >/dev/null
device="$prefix/share/zir/umockdev/skf-token.umockdev"
[ -f "$device" ] || fail "share/zir/umockdev/skf-token.umockdev is not installed"
if command -v umockdev-run >/dev/null; then
  out=$(umockdev-run --device "$device" -- "$prefix/bin/zirtool" list)
  echo "$out" | grep -q '^\* INSTALL01  type 0 (SKF)' || fail "installed zirtool does not list the token: $out"
  echo 36925814 | umockdev-run --device "$device" -- "$prefix/bin/zirtool" verify-pin --pin - | grep -q 'PIN verified' ||
    fail "installed zirtool cannot verify the PIN"
fi

# Every declaration has a comment line right above it.
for header in "$prefix"/include/zir/zir_*.h; do
  awk -v f="$(basename "$header")" '
    /ZIR_API/ && $0 !~ /define/ { if (prev !~ /^[ \t]*\/\//) { print f ": undocumented: " $0; bad = 1 } }
    { prev = $0 }
    END { exit bad }' "$header" || fail "a function in $(basename "$header") has no documentation line"
done

# A client built against the installed headers and pkg-config file.
cat >"$work/client.cpp" <<'EOF'
#include <zir.h>
#include <cstdio>
int main()
{
    std::printf("%zu tokens, last error \"%s\"\n", ZIRGetDeviceIds().size(), ZIRGetLastError().c_str());
    return 0;
}
EOF
sanitize=""
if readelf -d "$libdir/libZIRUKeyDriver.so.1" | grep -q 'libasan'; then sanitize="-fsanitize=address,undefined"; fi
# shellcheck disable=SC2046
c++ -std=c++17 $sanitize "$work/client.cpp" -o "$work/client" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs zir) -Wl,-rpath,"$libdir" ||
  fail "a client does not build against the installed headers"
"$work/client" | grep -q 'tokens, last error' || fail "the client does not run"
echo "install-tree: OK ($prefix)"
