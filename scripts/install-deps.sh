#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: the package
# lists are refreshed only when something is actually missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config clang
  libssl-dev openssl ca-certificates
  libcurl4-openssl-dev
  liblog4cplus-dev
  libusb-1.0-0-dev
  rapidjson-dev
  umockdev libumockdev-dev
  googletest libgtest-dev libgmock-dev
  libbenchmark-dev
  libcpp-httplib-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
