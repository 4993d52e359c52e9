#!/usr/bin/env bash
# Checks the layout, the host author's guide and the formatting, then builds and runs every
# test: the shipped binaries in the optimised default build with the installed SDK, the whole
# suite under ASan+UBSan (GCC), the thread stress tests under TSan (clang 14, which also compiles
# the whole tree with clang) and the fuzz targets for a bounded time. Exits non-zero on any
# failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# The include graph keeps its layers, and every C++ file is formatted as .clang-format says.
echo "== layout, docs and formatting"
python3 scripts/check_layout.py
# The host author's guide names every result code, environment variable and settings field.
python3 scripts/check_docs.py
git ls-files -z '*.h' '*.cpp' | xargs -0 clang-format --dry-run --Werror

run_preset() {
  local preset=$1
  echo "== ${preset}: configure and build"
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}"
  echo "== ${preset}: tests"
  ctest --preset "${preset}"
}

# What ships (the module, the CLI, the service, the SDK's libraries and man pages) in the
# optimised default build, so that optimiser-only warnings stop the run too; the tests run in the
# sanitizer builds below. The SDK is installed into a temporary prefix and the example host is
# built against it and run against the installed vynd.
echo "== default: build the shipped binaries and check the installed SDK"
cmake --preset default >/dev/null
cmake --build --preset default --target sdk
bash scripts/sdk_check.sh build/default

# The whole suite (and the benchmarks' build) under ASan+UBSan.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_preset asan
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
  run_preset tsan

if [ -x scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh
fi

echo "All test stages passed."
