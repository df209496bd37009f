#!/usr/bin/env bash
# merovan download against merovan-sim over TCP: the device holds the file byte for byte and
# standard error (not a terminal here) gets plain percentage lines, 100 % only once the device
# reported the download complete; a rejected or failed download, a silent device and a device
# that is not there each end with exit status 1 and lines that name the cause, on standard
# error only; Ctrl-C stops the download before its end, says what the device was left with and
# exits with 130.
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
  for _ in $(seq 600); do grep -q "^ready" "${out}/sim" 2>/dev/null && break; sleep 0.05; done
  grep -q "^ready" "${out}/sim" || { echo "merovan-sim did not start"; exit 1; }
  port="$(awk '/^tcp/ { split($2, a, ":"); print a[2] }' "${out}/sim")"
}
stop_sim() { kill "${sim_pid}"; wait "${sim_pid}" 2>/dev/null || true; }
# failed_download <expected status> <arguments...>: runs the download; its output in stdout/stderr.
failed_download() {
  local expected="$1" status=0
  shift
  "${merovan}" download "${out}/fw.rom" --tcp 127.0.0.1 --port "${port}" "$@" \
    > "${out}/stdout" 2> "${out}/stderr" || status=$?
  cat "${out}/stderr"
  [ "${status}" -eq "${expected}" ] || { echo "exit status ${status}, not ${expected}"; exit 1; }
  [ ! -s "${out}/stdout" ] || { echo "standard output: $(cat "${out}/stdout")"; exit 1; }
  if grep -q '^download: 100%$' "${out}/stderr"; then echo "a failed download showed 100 %"; exit 1; fi
  grep -v '^download: ' "${out}/stderr" > "${out}/errors" || true
}

"${rom}" "${out}/fw.rom" --address 0xFFF00000 --records 60 --record-size 500
mkdir "${out}/device"
start_sim --store-downloads "${out}/device"
"${merovan}" download "${out}/fw.rom" --tcp 127.0.0.1 --port "${port}" > "${out}/stdout" 2> "${out}/stderr"
cat "${out}/stdout" "${out}/stderr"
[ "$(cat "${out}/stdout")" = "downloaded ${out}/fw.rom (Merovan Firmware ROM File) to 127.0.0.1 port ${port} (TCP)" ]
grep -q '^download: 50%$' "${out}/stderr"
[ "$(tail -n 1 "${out}/stderr")" = "download: 100%" ]
[ "$(grep -c '^download: 100%$' "${out}/stderr")" -eq 1 ]
cmp "${out}/fw.rom" "${out}/device/download-1.rom"
stop_sim

start_sim --reject 2:1
failed_download 1
[ "$(cat "${out}/errors")" = "merovan download: ${out}/fw.rom: The Merovan rejected the download operation" ]
stop_sim

# The device reports the download failed once every record was sent.
start_sim --download-status 1
failed_download 1
[ "$(wc -l < "${out}/errors")" -eq 1 ]
stop_sim

# A device that never reports the end: the library's own line on standard output becomes the
# command's words on standard error.
start_sim --silent
failed_download 1
[ "$(cat "${out}/errors")" = "merovan download: ${out}/fw.rom: the device did not report the end of the download within 6 s" ]
stop_sim

# Ctrl-C in the middle of a large file: stopped before the end, nothing taken by the device.
"${rom}" "${out}/big.rom" --address 0xFFF00000 --records 20000 --record-size 4000
start_sim --store-downloads "${out}/device"
"${merovan}" download "${out}/big.rom" --tcp 127.0.0.1 --port "${port}" > "${out}/stdout" 2> "${out}/stderr" &
download_pid=$!
for _ in $(seq 600); do grep -q '^download: ' "${out}/stderr" 2>/dev/null && break; sleep 0.05; done
kill -INT "${download_pid}"
status=0
wait "${download_pid}" || status=$?
cat "${out}/stderr"
[ "${status}" -eq 130 ]
[ ! -s "${out}/stdout" ]
grep -Eq "^merovan download: ${out}/big.rom: interrupted; the device got about [0-9]+ of 80160008 bytes and no end-of-download command, so it has not taken the file. Download it again, or reset the device.$" "${out}/stderr"
[ "$(ls "${out}/device")" = "download-1.rom" ]   # only the first download was finished
stop_sim

failed_download 1
[ "$(cat "${out}/stderr")" = "merovan download: cannot open 127.0.0.1 port ${port} (TCP): connection refused: nothing listens on 127.0.0.1 port ${port}" ]
