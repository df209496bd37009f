#!/usr/bin/env bash
# merovan monitor and merovan reset against merovan-sim over UDP: monitor prints the frames the
# device sends, decoded (as text, JSON lines or instance texts), its banner on standard error,
# until it is interrupted, and then exits with 130; reset waits for the device and checks that
# it answers; a line that does not exist ends the command with status 1 and the cause.
set -euo pipefail
merovan="$1"
sim="$2"
out="$(mktemp -d)"
sim_pid=""
trap 'kill "${sim_pid}" 2>/dev/null || true; rm -rf "${out}"' EXIT

# A loopback address of this run's own, so that the device port 2729 is free.
address="127.74.$(( $$ % 250 + 1 )).1"
"${sim}" --udp 2729 --address "${address}" --udp-version-replies version --reset-downtime 300 \
  --emit "21 00 02 FF 00 05 7E 5B 20 31 00 00 07" --emit-every 100 > "${out}/sim" 2>/dev/null &
sim_pid=$!
for _ in $(seq 600); do grep -q "^ready" "${out}/sim" 2>/dev/null && break; sleep 0.05; done
grep -q "^ready" "${out}/sim" || { echo "merovan-sim did not start"; exit 1; }

# monitor_until <frames wanted> <file> <arguments...>: runs monitor until the file holds that
# many "received" lines (or "bytes" members), then interrupts it; its status in ${status}.
monitor_until() {
  local wanted="$1" file="$2"
  shift 2
  "${merovan}" monitor --udp "${address}" --query "$@" > "${file}" 2> "${file}.err" &
  local pid=$!
  for _ in $(seq 300); do
    [ "$(grep -c -E 'received|"bytes"' "${file}" 2>/dev/null || true)" -ge "${wanted}" ] && break
    sleep 0.05
  done
  kill -INT "${pid}"
  status=0
  wait "${pid}" || status=$?
}

monitor_until 4 "${out}/monitor"
cat "${out}/monitor" "${out}/monitor.err"
[ "${status}" -eq 130 ]
grep -q "^merovan monitor: monitoring ${address} port 2729 (UDP); Ctrl-C stops$" "${out}/monitor.err"
if grep -q monitoring "${out}/monitor"; then echo "the banner went to standard output"; exit 1; fi
grep -Eq '^\[ +[0-9.]+ s\] received 21 00 02 FF 00 37 7E 29 06 00 00 00' "${out}/monitor"
grep -q '^Version_Reply (class 00, code 06)$' "${out}/monitor"
[ "$(grep -c 'received 21 00 02 FF 00 05 7E 5B 20 31 00 00 07' "${out}/monitor")" -ge 3 ]

monitor_until 2 "${out}/json" --json
cat "${out}/json"
[ "${status}" -eq 130 ]
grep -Eq '^\{"time": [0-9.]+, "bytes": "21 00 02 FF 00 37 7E 29 06 00 00 00 .*", "message": "Version_Reply", "class": 0, "code": 6, "fields": \[\{"name": "Header", "fields": \[.*\{"name": "Channel_1_Version", "value": "\\"V1.00\\""\}.*\]\}$' "${out}/json"
# Every line is one JSON object.
python3 -c 'import json, sys; [json.loads(line) for line in open(sys.argv[1])]' "${out}/json"

monitor_until 1 "${out}/xml" --xml
[ "${status}" -eq 130 ]
grep -q '<message name="Version_Reply">' "${out}/xml"

"${merovan}" reset --udp "${address}" > "${out}/reset" 2> "${out}/reset.err"
cat "${out}/reset" "${out}/reset.err"
[ "$(cat "${out}/reset")" = "the device answered after its reset" ]

status=0
"${merovan}" reset --serial merovan-tool-test-no-such-line > "${out}/failed" 2>&1 || status=$?
cat "${out}/failed"
[ "${status}" -eq 1 ]
[ "$(cat "${out}/failed")" = "merovan reset: cannot open /dev/merovan-tool-test-no-such-line: no such serial line (is the device plugged in?)" ]
