#!/usr/bin/env bash
# Soak of the atomic files: for ROUNDS rounds (default 1000), a writer process group runs
# `vynhost policy` (settings read, counters saved into the persistent storage) and
# `vynhost cache store` (cache file and catalog saved) in a loop and is killed with SIGKILL
# after a random moment; then a reader checks that every file opens undamaged: the settings
# read, the persistent storage without a damaged copy and with the counters node once they
# were saved, the catalog well-formed and listing every object it listed before the round. Prints the rounds, the kills, and the
# damaged and lost files; exits 1 when any was damaged or lost.
#
#   scripts/soak_files.sh [ROUNDS]      (builds vynhost and the module in the "default" preset)
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-1000}
if ! [[ "${rounds}" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/soak_files.sh [ROUNDS]  (ROUNDS a positive integer, default 1000)" >&2
  exit 2
fi
cmake --preset default >/dev/null
cmake --build --preset default --target vynhost vynhelper >/dev/null
cli=build/default/bin/vynhost
module=build/default/lib/libvynhelper.so

data=$(mktemp -d)
trap 'rm -rf "${data}"' EXIT
cat >"${data}/vyn_helper.xml" <<'XML'
<StatisticSettings><items>
<item><id>Half</id><probability>50</probability><checkVyn>false</checkVyn></item>
<item><id>P2PStorSend</id><probability>100</probability><checkVyn>false</checkVyn></item>
</items></StatisticSettings>
XML
run() { VYNHOST_TRACE_LEVEL=300 "${cli}" --module "${module}" "$@"; }
export -f run
export cli module data

# The MD5s of the objects the catalog lists.
listed() { run cache list --data "${data}" 2>/dev/null | awk '$1 ~ /^[0-9a-f]{32}$/ {print $1}' | sort; }

kills=0 damaged=0 lost=0 counters_saved=0
for ((round = 1; round <= rounds; round++)); do
  before=$(listed)
  head -c $((RANDOM * 8 + 1)) /dev/urandom >"${data}/file.bin"
  setsid bash -c 'while :; do
      run policy --data "${data}" Half >/dev/null 2>&1
      run cache store --data "${data}" --service-url http://127.0.0.1:1/ "${data}/file.bin" \
        >/dev/null 2>&1
    done' &
  writer=$!
  sleep "0.$((RANDOM % 400 + 20))"
  kill -KILL -- "-${writer}" 2>/dev/null && kills=$((kills + 1))
  wait "${writer}" 2>/dev/null || true

  problem=""
  if ! out=$(run policy --data "${data}" Half 2>&1); then
    problem="policy: ${out}"
  elif grep -q "is damaged" <<<"${out}"; then
    problem="persistent storage: ${out}"
  fi
  if grep -q 'name="send_checker_root"' "${data}/persistent_storage.xml" 2>/dev/null; then
    counters_saved=1
  elif [ "${counters_saved}" = 1 ]; then
    lost=$((lost + 1))
    echo "round ${round}: the saved counters are gone" >&2
  fi
  if ! listing=$(run cache list --data "${data}" 2>&1); then
    problem="${problem} catalog: ${listing}"
  elif [ -f "${data}/p2p_cache/p2p_meta.xml" ] && ! xmllint --noout "${data}/p2p_cache/p2p_meta.xml" 2>/dev/null; then
    problem="${problem} catalog: not well-formed XML"
  fi
  gone=$(comm -23 <(echo "${before}") <(listed) | grep -c . || true)
  if [ "${gone}" -ne 0 ]; then
    lost=$((lost + gone))
    echo "round ${round}: ${gone} catalog entries are gone" >&2
  fi
  if compgen -G "${data}/*.damaged*" >/dev/null || compgen -G "${data}/p2p_cache/*.damaged*" >/dev/null; then
    problem="${problem} damaged copy: $(ls "${data}"/*.damaged* "${data}"/p2p_cache/*.damaged* 2>/dev/null)"
    rm -f "${data}"/*.damaged* "${data}"/p2p_cache/*.damaged*
  fi
  if [ -n "${problem}" ]; then
    damaged=$((damaged + 1))
    echo "round ${round}: ${problem}" >&2
  fi
  if ((round % 50 == 0)); then
    echo "... ${round}/${rounds} rounds, ${kills} kills, ${damaged} damaged, ${lost} lost" >&2
  fi
done
echo "rounds ${rounds}  kills ${kills}  damaged ${damaged}  lost ${lost}"
[ "${damaged}" -eq 0 ] && [ "${lost}" -eq 0 ]
