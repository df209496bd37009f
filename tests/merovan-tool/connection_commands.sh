#!/usr/bin/env bash
# merovan monitor and merovan reset against merovan-sim over UDP: monitor prints the frames the
# device sends, decoded, until it is interrupted; reset waits for the device and checks that it
# answers; a device that cannot be opened ends the command with the library's error text.
set -euo pipefail
merovan="$1"
sim="$2"
out="$(mktemp -d)"
sim_pid=""
trap 'kill "${sim_pid}" 2>/dev/null || true; rm -rf "${out}"' EXIT

# A loopback address of this run's own, since the device port 2729 is fixed.
address="127.74.$(( $$ % 250 + 1 )).1"
"${sim}" --udp 2729 --address "${address}" --udp-version-replies version --reset-downtime 300 \
  --emit "21 00 02 FF 00 05 7E 5B 20 31 00 00 07" --emit-every 100 > "${out}/sim" 2>/dev/null &
sim_pid=$!
for _ in $(seq 100); do grep -q '^ready' "${out}/sim" 2>/dev/null && break; sleep 0.05; done

"${merovan}" monitor --udp "${address}" --query > "${out}/monitor" 2>&1 &
monitor_pid=$!
sleep 1.5
kill -INT "${monitor_pid}"
wait "${monitor_pid}"
cat "${out}/monitor"
grep -q '^monitoring ' "${out}/monitor"
grep -Eq '^\[ +[0-9.]+ s\] received 21 00 02 FF 00 37 7E 29 06 00 00 00' "${out}/monitor"
grep -q '^Version_Reply (class 00, code 06)$' "${out}/monitor"
[ "$(grep -c 'received 21 00 02 FF 00 05 7E 5B 20 31 00 00 07' "${out}/monitor")" -ge 3 ]

"${merovan}" reset --udp "${address}" > "${out}/reset" 2>&1
cat "${out}/reset"
grep -q '^the device answered after its reset$' "${out}/reset"

if "${merovan}" reset --serial merovan-tool-test-no-such-line > "${out}/failed" 2>&1; then
  echo "a reset of a missing line succeeded"; exit 1
fi
cat "${out}/failed"
grep -q '^merovan reset: cannot open merovan-tool-test-no-such-line: A Merovan could not be found at this provided address$' "${out}/failed"
