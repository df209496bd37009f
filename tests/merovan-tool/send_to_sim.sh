#!/usr/bin/env bash
# merovan send against merovan-sim: the version query comes back as a decoded version reply
# over TCP and over UDP on the simulator's own port, stray bytes the device sends first are
# reported as skipped, a file is read only when asked for (@FILE), a frame longer than any file
# name is sent as bytes, and a device that is silent or refuses the connection ends the
# command with status 1 and a line naming the cause.
set -euo pipefail
merovan="$1"
sim="$2"
out="$(mktemp -d)"
sim_pid=""
trap 'kill "${sim_pid}" 2>/dev/null || true; rm -rf "${out}"' EXIT

start_sim() {
  "${sim}" "$@" > "${out}/sim" 2>/dev/null &
  sim_pid=$!
  for _ in $(seq 600); do grep -q "^ready" "${out}/sim" 2>/dev/null && break; sleep 0.05; done
  grep -q "^ready" "${out}/sim" || { echo "merovan-sim did not start"; exit 1; }
  tcp_port="$(awk '/^tcp/ { split($2, a, ":"); print a[2] }' "${out}/sim")"
  udp_port="$(awk '/^udp/ { split($2, a, ":"); print a[2] }' "${out}/sim")"
}
query="21 00 02 FF 00 00 7E 00 08 00 00 00"

start_sim --tcp 0 --udp 0 --pty --udp-version-replies version --stray "00 41" --controller-version V3.10
"${merovan}" send --tcp 127.0.0.1 --port "${tcp_port}" --wait 1000 "${query}" > "${out}/send"
cat "${out}/send"
grep -q '^sent     21 00 02 FF 00 04 7E 5C 08 00 00 00$' "${out}/send"
grep -q '^skipped 00 41$' "${out}/send"
grep -q '^Version_Reply (class 00, code 06)$' "${out}/send"
grep -q 'Merovan_Controller_Version = "V3.10"' "${out}/send"

# UDP to the port the simulator chose, not the device port 2729.
"${merovan}" send --udp 127.0.0.1 --port "${udp_port}" --wait 1000 "${query}" > "${out}/send-udp"
grep -q '^Version_Reply (class 00, code 06)$' "${out}/send-udp"

# A serial line (the simulator's pseudo-terminal) with line settings of the command line: the
# line keeps them after the command, as termios settings stay with the terminal.
pty="$(awk '/^pty/ { print $2 }' "${out}/sim")"
"${merovan}" send --serial "${pty}" --baud 115200 --parity even --stop-bits 2 --flow software \
  --wait 1000 "${query}" > "${out}/send-pty"
grep -q '^Version_Reply (class 00, code 06)$' "${out}/send-pty"
stty -F "${pty}" > "${out}/stty"
grep -q '^speed 115200 baud' "${out}/stty"
grep -Eq '(^| )parenb -parodd ' "${out}/stty" && grep -Eq '(^| )cstopb ' "${out}/stty"
grep -Eq '(^| )ixon ' "${out}/stty" && grep -Eq '(^| )-crtscts ' "${out}/stty"

# An instance file in place of the bytes: the same query, with the User_Defined word edited.
"${merovan}" new Version_Query | sed 's/<User_Defined \/>/<User_Defined value="0x4242" \/>/' \
  > "${out}/query.xml"
"${merovan}" send --tcp 127.0.0.1 --port "${tcp_port}" --wait 1000 "@${out}/query.xml" > "${out}/send-xml"
cat "${out}/send-xml"
grep -q '^sent     21 00 00 00 00 04 7E 5D 08 00 42 42$' "${out}/send-xml"
grep -q '^received .* 06 00 42 42' "${out}/send-xml"
"${merovan}" send --tcp 127.0.0.1 --port "${tcp_port}" -f "${out}/query.xml" | grep -q '^received .* 06 00 42 42'
"${merovan}" send --tcp 127.0.0.1 --port "${tcp_port}" - < "${out}/query.xml" | grep -q '^received .* 06 00 42 42'

# A file named like bytes is not read unless asked for, and the bytes are sent as they are.
(cd "${out}" && echo "21 00 02 FF 00 00 7E 00 05 00 00 00 01" > "${query}" &&
  "${merovan}" send --tcp 127.0.0.1 --port "${tcp_port}" "${query}" > "${out}/named")
grep -q '^sent     21 00 02 FF 00 04 7E 5C 08 00 00 00$' "${out}/named"

# A frame of 200 bytes (600 characters, longer than a file name may be) is bytes, not a name.
long="21 00 02 FF 00 00 7E 00 08 00 00 00$(printf ' %02X' $(seq 1 188))"
status=0
"${merovan}" send --tcp 127.0.0.1 --port "${tcp_port}" --wait 300 "${long}" > "${out}/long" 2> "${out}/err" || status=$?
cat "${out}/long" "${out}/err"
grep -q '^sent     21 00 02 FF 00 C0 7E ' "${out}/long"
[ "${status}" -eq 0 ] || [ "${status}" -eq 1 ]
kill "${sim_pid}"; wait "${sim_pid}" 2>/dev/null || true

# A device that stays silent: exit status 1 and one line; --wait 0 only sends.
start_sim --tcp 0 --silent
status=0
"${merovan}" send --tcp 127.0.0.1 --port "${tcp_port}" --wait 300 "${query}" > /dev/null 2> "${out}/err" || status=$?
cat "${out}/err"
[ "${status}" -eq 1 ]
[ "$(cat "${out}/err")" = "merovan send: no answer from 127.0.0.1 port ${tcp_port} (TCP) within 300 ms" ]
"${merovan}" send --tcp 127.0.0.1 --port "${tcp_port}" --wait 0 "${query}" > /dev/null
kill "${sim_pid}"; wait "${sim_pid}" 2>/dev/null || true

# Nothing listens on the port once the device has gone: the open fails with exit status 1.
status=0
"${merovan}" send --tcp 127.0.0.1 --port "${tcp_port}" "${query}" > "${out}/stdout" 2> "${out}/err" || status=$?
cat "${out}/err"
[ "${status}" -eq 1 ] && [ ! -s "${out}/stdout" ]
[ "$(cat "${out}/err")" = "merovan send: cannot open 127.0.0.1 port ${tcp_port} (TCP): connection refused: nothing listens on 127.0.0.1 port ${tcp_port}" ]
