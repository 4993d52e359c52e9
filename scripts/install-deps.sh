#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need. Idempotent: packages
# that are already present are left alone, and apt is not touched when nothing is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build clang clang-14 clang-format libclang-rt-14-dev python3 git
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev libpugixml-dev zlib1g-dev
  libssl-dev openssl libsqlite3-dev sqlite3 libcpp-httplib-dev nlohmann-json3-dev pkg-config libboost-filesystem-dev
  libboost-system-dev libxml2-utils curl help2man graphviz apache2-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "error: installing packages needs root; run as root or install: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
