#!/usr/bin/env bash
# Runs the benchmark programs named in bench/benchmarks.list (optimised build, preset default)
# and prints one table: path, time, baseline, ratio, goal, and whether the goal is met. Each
# program runs once, so a benchmark and its baseline come from the same run.
#
#   bench/run.sh [LIST]      LIST defaults to bench/benchmarks.list; BUILD=build/default
#   BENCH_MIN_TIME=0.5       seconds each benchmark runs at least (Google Benchmark's default)
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
list="${1:-$here/bench/benchmarks.list}"
build="${BUILD:-$here/build/default}"
if [ ! -f "$list" ]; then
  echo "bench/run.sh: no list $list" >&2
  exit 2
fi
programs="$(sed -e 's/#.*//' "$list" | awk -F'|' 'NF >= 5 { gsub(/ /, "", $2); print $2 }' | sort -u)"
if [ -z "$programs" ]; then
  echo "bench/run.sh: $list names no benchmark" >&2
  exit 2
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake --preset default -S "$here" >/dev/null
fi
# shellcheck disable=SC2086
cmake --build "$build" -j4 --target $programs >/dev/null

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for program in $programs; do
  "$build/bench/$program" --benchmark_format=json --benchmark_min_time="${BENCH_MIN_TIME:-0.5}" \
    >"$out/$program.json" 2>"$out/$program.err" || {
    echo "bench/run.sh: $program failed: $(tail -n 3 "$out/$program.err")" >&2
    exit 1
  }
done

python3 - "$list" "$out" <<'PY'
import json, os, sys
list_path, out = sys.argv[1], sys.argv[2]
to_seconds = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
runs = {}
def results(program):
    if program not in runs:
        with open(os.path.join(out, program + ".json")) as f:
            runs[program] = {b["name"]: b for b in json.load(f)["benchmarks"]
                             if b.get("run_type", "iteration") == "iteration"}
    return runs[program]
def seconds(b):
    return b["real_time"] * to_seconds[b["time_unit"]]
def shown(s):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if s >= scale:
            return f"{s / scale:.3g} {unit}"
    return f"{s / 1e-9:.3g} ns"
rows, failed = [], False
with open(list_path) as f:
    for number, line in enumerate(f, 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        cells = [c.strip() for c in line.split("|")]
        if len(cells) != 5:
            sys.exit(f"bench/run.sh: {list_path}:{number}: want 5 cells, found {len(cells)}")
        path, program, name, baseline, goal = cells
        found = results(program)
        if name not in found:
            sys.exit(f"bench/run.sh: {program} has no benchmark {name}")
        bench = found[name]
        if baseline.startswith("counter:"):
            counter = baseline[len("counter:"):]
            if counter not in bench:
                sys.exit(f"bench/run.sh: {name} has no counter {counter}")
            ratio, base_text = float(bench[counter]), f"own ({counter})"
        else:
            if baseline not in found:
                sys.exit(f"bench/run.sh: {program} has no benchmark {baseline}")
            base = seconds(found[baseline])
            ratio, base_text = seconds(bench) / base, shown(base)
        if goal == "-":
            goal_text, met = "-", "no goal"
        else:
            goal_text = f"<= {float(goal):g}"
            met = "met" if ratio <= float(goal) else "NOT met"
            failed |= met != "met"
        rows.append((path, shown(seconds(bench)), base_text, f"{ratio:.3f}", goal_text, met))
header = ("path", "time", "baseline", "ratio", "goal", "met")
widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
for r in [header, tuple("-" * w for w in widths)] + rows:
    print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
sys.exit(1 if failed else 0)
PY
