#!/usr/bin/env bash
# Starts `vynd serve --port 0`, posts a garbage body and then a valid statistic with curl, and
# checks the refusal, the log line, the listing, the checks of the limit options and a clean stop
# on SIGTERM while a client holds a half-sent request.
# Usage: vynd_curl_test.sh PATH_TO_VYND
set -euo pipefail

vynd=$1
dir=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- vynd stderr:" >&2
  cat "$dir/err" >&2 || true
  exit 1
}

# Limits out of their bounds are usage errors, before anything is created.
for options in "--max-connections 0" "--max-peer-connections 100001" "--workers 0" \
    "--header-timeout 0" "--read-timeout 3601" "--idle-timeout x" "--stop-timeout -1" \
    "--max-connections 4 --max-peer-connections 5"; do
  status=0
  # shellcheck disable=SC2086
  "$vynd" serve --port 0 --db "$dir/never.db" $options 2>"$dir/usage" || status=$?
  [ "$status" = 2 ] || fail "serve $options exited with $status"
  [ ! -e "$dir/never.db" ] || fail "serve $options created the database"
done

mkfifo "$dir/out"
"$vynd" serve --port 0 --db "$dir/vynd.db" >"$dir/out" 2>"$dir/err" &
pid=$!
# The first line of standard output names the address; the read waits for it (at most 20 s).
exec 3<"$dir/out"
read -r -t 20 -u 3 line || fail "vynd printed no address"
url=$(printf '%s\n' "$line" | grep -o 'http://127\.0\.0\.1:[0-9]*') || fail "no URL in: $line"
target="$url/v1/service/S?session=0123456789abcdef&kind=0"

status=$(curl -sS --max-time 20 -o "$dir/answer" -w '%{http_code}' \
  -H 'Content-Type: application/octet-stream' --data-binary 'not an envelope' "$target")
case "$status" in
  4??) ;;
  *) fail "garbage body answered $status" ;;
esac
grep -q 'Refused POST /v1/service/S' "$dir/err" || fail "no log line for the refusal"

# A Statistics envelope in the binary form: header "VYB", version 1, type id 0xAD8E88F2; statId_
# 0x102, flags_ 1 (scrambled), buffer_ of one byte ('A' XOR the default key 0xA7), rsaKeyId_ 0,
# no wrapped key.
printf 'VYB\001\362\210\216\255\002\001\000\000\001\000\000\000\001\000\000\000\346\000\000\000\000\000\000\000\000' \
  >"$dir/envelope"
status=$(curl -sS --max-time 20 -o "$dir/answer" -w '%{http_code}' -D "$dir/headers" \
  -H 'Content-Type: application/octet-stream' --data-binary "@$dir/envelope" "$target")
[ "$status" = 200 ] || fail "valid envelope answered $status: $(cat "$dir/answer")"
grep -qi '^X-Vyn-Result: 0' "$dir/headers" || fail "no result header in the answer"

listing=$(curl -sS --max-time 20 "$url/v1/statistics?stat_id=0x102")
case "$listing" in
  '{"count":1,'*'"stat_id":258,'*'"form":"scrambled",'*'"payload":"41"}]}') ;;
  *) fail "unexpected listing: $listing" ;;
esac

# A client that has sent half a request head does not hold up the stop.
exec 4<>"/dev/tcp/127.0.0.1/${url##*:}"
printf 'GET /v1/statis' >&4
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "vynd exited with $status after SIGTERM"
[ "$(grep -c 'vynd	Refused' "$dir/err")" = 1 ] || fail "expected exactly one refusal line"
echo "vynd answered curl as expected"
