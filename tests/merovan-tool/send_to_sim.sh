#!/usr/bin/env bash
# merovan send against merovan-sim over TCP: the version query comes back as a decoded version
# reply, and stray bytes the device sends first are reported as skipped.
set -euo pipefail
merovan="$1"
sim="$2"
out="$(mktemp -d)"
trap 'kill "${sim_pid}" 2>/dev/null || true; rm -rf "${out}"' EXIT

"${sim}" --tcp 0 --stray "00 41" --controller-version V3.10 > "${out}/sim" 2>/dev/null &
sim_pid=$!
for _ in $(seq 100); do grep -q '^ready' "${out}/sim" 2>/dev/null && break; sleep 0.05; done
port="$(awk '/^tcp/ { split($2, a, ":"); print a[2] }' "${out}/sim")"

"${merovan}" send --tcp 127.0.0.1 --port "${port}" --wait 1000 "21 00 02 FF 00 00 7E 00 08 00 00 00" \
  > "${out}/send"
cat "${out}/send"
grep -q '^sent     21 00 02 FF 00 04 7E 5C 08 00 00 00$' "${out}/send"
grep -q '^skipped 00 41$' "${out}/send"
grep -q '^Version_Reply (class 00, code 06)$' "${out}/send"
grep -q 'Merovan_Controller_Version = "V3.10"' "${out}/send"

# An instance file in place of the bytes: the same query, with the User_Defined word edited.
"${merovan}" new Version_Query | sed 's/<User_Defined \/>/<User_Defined value="0x4242" \/>/' \
  > "${out}/query.xml"
"${merovan}" send --tcp 127.0.0.1 --port "${port}" --wait 1000 "${out}/query.xml" > "${out}/send-xml"
cat "${out}/send-xml"
grep -q '^sent     21 00 00 00 00 04 7E 5D 08 00 42 42$' "${out}/send-xml"
grep -q '^received .* 06 00 42 42' "${out}/send-xml"
grep -q '^Version_Reply (class 00, code 06)$' "${out}/send-xml"

# Nothing listens on the port once the device has gone: the open fails with exit status 1.
kill "${sim_pid}"; wait "${sim_pid}" 2>/dev/null || true
status=0
"${merovan}" send --tcp 127.0.0.1 --port "${port}" "21 00 02 FF 00 00 7E 00 08 00 00 00" \
  2> "${out}/err" || status=$?
[ "${status}" -eq 1 ] && grep -q 'cannot open tcp 127.0.0.1' "${out}/err"
