#!/usr/bin/env bash
# Checks that the tree configures without its tests, then installs the SDK of a build into a
# temporary prefix, as a host author does, and checks it: every installed header compiles on its
# own with only the installed include root on the path, the example host builds against the
# installation with find_package(vynhelper CONFIG) and with pkg-config, and each build sends a
# statistic through the installed module to an installed vynd on 127.0.0.1 (a free port), whose
# listing must then hold it.
# Usage: sdk_check.sh BUILD_DIR (a build of the `sdk` target)
set -euo pipefail
build=$(cd "${1:?usage: sdk_check.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
vynd_pid=
cleanup() {
  if [ -n "$vynd_pid" ]; then
    kill -KILL "$vynd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

echo "-- the tree configures without tests, benchmarks and GoogleTest (VYN_BUILD_TESTS=OFF)"
cmake -S "$source_dir" -B "$work/no-tests" -G Ninja -DVYN_BUILD_TESTS=OFF >"$work/no-tests.log" ||
  { cat "$work/no-tests.log"; fail "the tree does not configure with VYN_BUILD_TESTS=OFF"; }
! grep -q '^\(GTest_DIR\|benchmark_DIR\)' "$work/no-tests/CMakeCache.txt" ||
  fail "a build without tests still looks for GoogleTest or Google Benchmark"

prefix=$work/prefix
echo "-- install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for f in bin/vynhost bin/vynd lib/libvynhelper.so lib/pkgconfig/vynhelper.pc \
  lib/cmake/vynhelper/vynhelperConfig.cmake include/vynhelper/vynhost/module_host.h \
  include/vynhelper/vyn/version.h share/man/man1/vynhost.1 share/man/man1/vynd.1; do
  [ -e "$prefix/$f" ] || fail "the installation lacks $f"
done
"$prefix/bin/vynhost" --version
"$prefix/bin/vynd" --version

echo "-- every installed header on its own"
count=0
while IFS= read -r header; do
  "${CXX:-c++}" -x c++ -fsyntax-only -std=c++20 -Wall -Wextra -Werror \
    -I"$prefix/include/vynhelper" "$header" || fail "$header does not compile on its own"
  count=$((count + 1))
done < <(find "$prefix/include/vynhelper" -name '*.h' | sort)
echo "$count headers compile on their own"

echo "-- the example host with find_package(vynhelper CONFIG)"
cmake -S "$source_dir/examples/host" -B "$work/example-cmake" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/example-cmake.log" ||
  { cat "$work/example-cmake.log"; fail "the example does not configure"; }
cmake --build "$work/example-cmake" >>"$work/example-cmake.log" ||
  { cat "$work/example-cmake.log"; fail "the example does not build with CMake"; }
echo "-- the example host with pkg-config"
PKG_CONFIG_PATH=$prefix/lib/pkgconfig "$source_dir/examples/host/build_with_pkg_config.sh" \
  "$work/example_host_pc"

echo "-- both against vynd on loopback"
mkfifo "$work/vynd.out"
"$prefix/bin/vynd" serve --port 0 --db "$work/vynd.db" >"$work/vynd.out" 2>"$work/vynd.err" &
vynd_pid=$!
exec 3<"$work/vynd.out"
read -r -t 20 -u 3 line || fail "vynd printed no address"
url=$(printf '%s\n' "$line" | grep -o 'http://127\.0\.0\.1:[0-9]*') || fail "no URL in: $line"

run_example() {
  local binary=$1 stat_id=$2 text=$3
  local root=$work/root-$stat_id
  mkdir -p "$root"
  printf 'data_root = %s\ndata_folder = %s\nservice_url = %s\ntrace_file = %s/host.log\n' \
    "$root" "$root" "$url" "$root" >"$root/host.conf"
  cat >"$root/vyn_helper.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<StatisticSettings>
  <items>
    <item>
      <id>ExampleStat</id>
      <probability>100</probability>
      <name>Sent by the example host</name>
    </item>
  </items>
</StatisticSettings>
XML
  "$binary" "$root/host.conf" ExampleStat "$stat_id" "$text" ||
    { cat "$root/host.log" >&2; fail "$binary did not send the statistic"; }
  local hex
  hex=$(printf '%s' "$text" | od -An -tx1 | tr -d ' \n')
  listing=$(curl -sS --max-time 20 "$url/v1/statistics?stat_id=$stat_id")
  case "$listing" in
    '{"count":1,'*"\"payload\":\"$hex\""*) echo "vynd stored statistic $stat_id" ;;
    *) fail "vynd's listing of statistic $stat_id: $listing" ;;
  esac
}
run_example "$work/example-cmake/example_host" 0x5E1 "sent by the CMake build"
run_example "$work/example_host_pc" 0x5E2 "sent by the pkg-config build"

kill -TERM "$vynd_pid"
wait "$vynd_pid" || fail "vynd did not stop cleanly"
vynd_pid=
echo "The installed SDK works: headers, find_package, pkg-config, module and vynd."
