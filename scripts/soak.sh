#!/usr/bin/env bash
# Soak of the persistent queues: ROUNDS times (default 1000) a process hosting the queue sender
# sends records through the real cloud client to a real vynd on 127.0.0.1 and is killed with
# SIGKILL at a random moment; a second process over the same queues then sends what they hold.
# At the end it prints the records accepted by Send, queued (stored in a queue), delivered
# (held by vynd), delivered more than once, and lost (queued but never delivered), and exits 1
# when any was lost. Not part of the test command.
#
#   scripts/soak.sh [ROUNDS]      BUILD=build/default by default (the optimised build)
set -euo pipefail

rounds="${1:-1000}"
if ! [[ "$rounds" =~ ^[0-9]+$ ]] || [ "$rounds" -lt 1 ]; then
  echo "usage: scripts/soak.sh [ROUNDS]" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$here/build/default}"
if [ ! -f "$build/build.ninja" ]; then
  cmake --preset default -S "$here" >/dev/null
fi
cmake --build "$build" -j4 --target vynd pqueue_soak_child >/dev/null
vynd="$build/bin/vynd"
child="$build/tests/support/pqueue_soak_child"

work="$(mktemp -d)"
vynd_pid=""
cleanup() {
  if [ -n "$vynd_pid" ]; then kill "$vynd_pid" 2>/dev/null || true; wait "$vynd_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$vynd" serve --bind 127.0.0.1 --port 0 --db "$work/vynd.db" --p2p-dir "$work/p2p" --quiet \
  >"$work/vynd.out" 2>"$work/vynd.err" &
vynd_pid=$!
url=""
for _ in $(seq 100); do
  url="$(sed -n 's/^vynd serving on \([^ ]*\) .*/\1/p' "$work/vynd.out")"
  [ -n "$url" ] && break
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "soak: vynd did not start: $(cat "$work/vynd.err")" >&2
  exit 1
fi

root="$work/data"
mkdir -p "$root"
for round in $(seq "$rounds"); do
  seed=$((RANDOM * 32768 + RANDOM))
  "$child" crash "$root" "$url" "$seed" >>"$work/reports" 2>>"$work/child.err" &
  pid=$!
  # Killed between 20 and 600 ms after its start, inside a move, a send or a commit.
  sleep "0.$(printf '%03d' $((20 + RANDOM % 580)))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if ! "$child" drain "$root" "$url" 2>>"$work/child.err"; then
    echo "soak: the drain of round $round failed: $(tail -n 3 "$work/child.err")" >&2
    exit 1
  fi
  if [ $((round % 100)) -eq 0 ]; then
    echo "soak: $round rounds" >&2
  fi
done
kill "$vynd_pid"
wait "$vynd_pid" 2>/dev/null || true
vynd_pid=""

python3 - "$work/reports" "$work/vynd.db" "$rounds" <<'PY'
import collections, sqlite3, sys
reports, database, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
accepted, queued = set(), set()
with open(reports, errors="replace") as lines:
    for line in lines:
        kind, _, rest = line.rstrip("\n").partition(" ")
        if kind == "Q" and rest:
            accepted.add(rest)
        elif kind == "S" and rest:
            queued.add(rest)
rows = collections.Counter()
for (payload,) in sqlite3.connect(database).execute("SELECT payload FROM statistics"):
    record = bytes(payload).decode("utf-8", "replace").rstrip(".")
    if record != "drain":
        rows[record] += 1
delivered = {r for r in rows if r in accepted}
duplicated = sum(n - 1 for r, n in rows.items() if r in accepted)
lost = sorted(queued - delivered)
print(f"rounds: {rounds}")
print(f"records accepted by Send: {len(accepted)}")
print(f"records queued: {len(queued)}")
print(f"records delivered: {len(delivered)}")
print(f"records delivered more than once: {duplicated}")
print(f"records lost (queued, never delivered): {len(lost)}")
print(f"records accepted but not yet queued at the kill: {len(accepted - queued - delivered)}")
print(f"rows at vynd that no Send accepted: {sum(n for r, n in rows.items() if r not in accepted)}")
if lost:
    print("first lost: " + ", ".join(lost[:5]))
    sys.exit(1)
PY
