#!/usr/bin/env bash
# merovan download against merovan-sim over TCP: the device holds the file byte for byte and
# standard error (not a terminal here) gets plain percentage lines; a rejected download and a
# device that is not there each end with one error line and exit status 1.
set -euo pipefail
merovan="$1"
sim="$2"
rom="$3"
out="$(mktemp -d)"
sim_pid=""
trap 'kill ${sim_pid} 2>/dev/null || true; rm -rf "${out}"' EXIT

start_sim() {
  "${sim}" --tcp 0 "$@" > "${out}/sim" 2>/dev/null &
  sim_pid=$!
  for _ in $(seq 100); do grep -q '^ready' "${out}/sim" 2>/dev/null && break; sleep 0.05; done
  port="$(awk '/^tcp/ { split($2, a, ":"); print a[2] }' "${out}/sim")"
}

"${rom}" "${out}/fw.rom" --address 0xFFF00000 --records 60 --record-size 500
mkdir "${out}/device"
start_sim --store-downloads "${out}/device"
"${merovan}" download "${out}/fw.rom" --tcp 127.0.0.1 --port "${port}" > "${out}/stdout" 2> "${out}/stderr"
cat "${out}/stdout" "${out}/stderr"
grep -q "^downloaded ${out}/fw.rom (Merovan Firmware ROM File) to 127.0.0.1$" "${out}/stdout"
grep -q '^download: 50%$' "${out}/stderr"
[ "$(tail -n 1 "${out}/stderr")" = "download: 100%" ]
cmp "${out}/fw.rom" "${out}/device/download-1.rom"
kill "${sim_pid}"; wait "${sim_pid}" 2>/dev/null || true

start_sim --reject 2:1
status=0
"${merovan}" download "${out}/fw.rom" --tcp 127.0.0.1 --port "${port}" 2> "${out}/stderr" || status=$?
cat "${out}/stderr"
[ "${status}" -eq 1 ]
grep -v '^download: ' "${out}/stderr" > "${out}/errors" || true
[ "$(wc -l < "${out}/errors")" -eq 1 ]
grep -q 'fw.rom: The Merovan rejected the download operation$' "${out}/errors"
kill "${sim_pid}"; wait "${sim_pid}" 2>/dev/null || true

status=0
"${merovan}" download "${out}/fw.rom" --tcp 127.0.0.1 --port "${port}" 2> "${out}/stderr" || status=$?
cat "${out}/stderr"
[ "${status}" -eq 1 ]
[ "$(wc -l < "${out}/stderr")" -eq 1 ]
grep -q '^merovan download: cannot open 127.0.0.1: The connection attempt received no response$' "${out}/stderr"
