#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, ASan + UBSan) and runs each target that
# fuzz/CMakeLists.txt lists for SECONDS seconds: the first argument, else FUZZ_SECONDS, else 30
# (a longer campaign: scripts/fuzz.sh 3600). Each run starts from its committed
# seed corpus fuzz/corpus/<target>/ when there is one. New inputs go to a scratch directory, so
# the committed corpus stays as it is. Exits non-zero when any target reports a finding; the
# input that caused it is kept in build/fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

# Usage: scripts/fuzz.sh [SECONDS]
seconds=${1:-${FUZZ_SECONDS:-30}}
if ! [[ "${seconds}" =~ ^[1-9][0-9]*$ ]]; then
  echo "error: the fuzz duration must be a whole number of seconds, not '${seconds}'" >&2
  exit 2
fi
build=build/fuzz

echo "== fuzz: configure and build"
cmake --preset fuzz >/dev/null

list="${build}/fuzz/targets.txt"
mapfile -t targets < <(grep -v '^$' "${list}" || true)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "error: no fuzz targets listed in ${list}" >&2
  exit 1
fi
# Only the fuzz targets: the rest of the tree is built and tested by the other presets.
cmake --build --preset fuzz --target "${targets[@]}"

scratch=$(mktemp -d)
trap 'rm -rf "${scratch}"' EXIT

failed=()
for target in "${targets[@]}"; do
  findings="${build}/findings/${target}"
  mkdir -p "${findings}" "${scratch}/${target}"
  corpora=("${scratch}/${target}")
  if [ -d "fuzz/corpus/${target}" ]; then
    corpora+=("fuzz/corpus/${target}")
  fi
  echo "== fuzz: ${target} for ${seconds}s"
  if ! "${build}/fuzz/bin/${target}" -max_total_time="${seconds}" -print_final_stats=1 \
      -artifact_prefix="${findings}/" "${corpora[@]}" >"${findings}/log.txt" 2>&1; then
    tail -n 40 "${findings}/log.txt" >&2
    failed+=("${target}")
  else
    grep -E '^(Done|stat::number_of_executed_units)' "${findings}/log.txt" || true
  fi
done

if [ "${#failed[@]}" -ne 0 ]; then
  echo "error: fuzz findings in: ${failed[*]} (inputs in ${build}/findings/)" >&2
  exit 1
fi
echo "== fuzz: no findings"
