#!/usr/bin/env bash
# Builds the example host with pkg-config instead of CMake:
#   PKG_CONFIG_PATH=/the/prefix/lib/pkgconfig examples/host/build_with_pkg_config.sh OUTPUT
set -euo pipefail
out=${1:?usage: build_with_pkg_config.sh OUTPUT}
here=$(cd "$(dirname "$0")" && pwd)
module=$(pkg-config --variable=module vynhelper)
# shellcheck disable=SC2046  # the flags are words
"${CXX:-c++}" -std=c++20 -Wall -Wextra -Werror -DEXAMPLE_MODULE_PATH="\"$module\"" \
  $(pkg-config --cflags vynhelper) "$here/example_host.cpp" -o "$out" $(pkg-config --libs vynhelper)
