#!/usr/bin/env bash
# Every program's command line as a user meets it: a typo, a sign, a huge number, an empty
# text or a directory where a file belongs gives one line naming the cause, a hint, nothing on
# standard output and exit status 2, never a crash; --version and --help (with examples, the
# program's own name and no parser notation) give 0.
# command_lines.sh <merovan> <merovan-sim> <merovan-rom> <merovan-coinstall> <vantrel-update-service>
set -uo pipefail
merovan="$1" sim="$2" rom="$3" coinstall="$4" service="$5"
out="$(mktemp -d)"
trap 'rm -rf "${out}"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# usage <expected text> <program> <arguments...>
usage() {
  local expected="$1" status=0
  shift
  "$@" > "${out}/stdout" 2> "${out}/stderr" < /dev/null || status=$?
  local name
  name="$(basename "$1")"
  if [ "${status}" -ne 2 ]; then fail "$* exited with ${status}: $(cat "${out}/stderr")"; return; fi
  [ -s "${out}/stdout" ] && fail "$* wrote to standard output: $(cat "${out}/stdout")"
  grep -qF -- "${expected}" "${out}/stderr" || fail "$* did not say '${expected}': $(cat "${out}/stderr")"
  grep -q "^${name}[a-z ]*: " "${out}/stderr" || fail "$* does not name itself: $(cat "${out}/stderr")"
  [ "$(tail -n 1 "${out}/stderr")" = "Try '$(head -n 1 "${out}/stderr" | sed 's/: .*//') --help' for more information." ] ||
    fail "$* gives no hint: $(cat "${out}/stderr")"
  [ "$(wc -l < "${out}/stderr")" -eq 2 ] || fail "$* wrote more than its line and the hint: $(cat "${out}/stderr")"
}

mkdir "${out}/dir"
usage "did you mean 'decode'" "${merovan}" dcode 00
usage "is not a merovan command" "${merovan}" frobnicate
usage "did you mean --wait" "${merovan}" send --tcp 127.0.0.1 --wiat 5 00
usage "'-1' is not a whole number from 1 to 65535" "${merovan}" send --tcp 127.0.0.1 --port -1 00
usage "'70000' is not a whole number" "${merovan}" send --tcp 127.0.0.1 --port 70000 00
usage "'-5' is not a whole number" "${merovan}" send --tcp 127.0.0.1 --wait -5 00
usage "'99999999999999999999999' is not a whole number" "${merovan}" send --tcp 127.0.0.1 --wait 99999999999999999999999 00
usage "--port applies to --tcp and --udp" "${merovan}" send --serial ttyS0 --port 5 00
usage "apply to --serial only" "${merovan}" send --udp 127.0.0.1 --baud 9600 00
usage "'9600x' is not a whole number" "${merovan}" send --serial ttyS0 --baud 9600x 00
usage "'3' is not one of 1, 1.5, 2" "${merovan}" send --serial ttyS0 --stop-bits 3 00
usage "is not an IPv4 address" "${merovan}" send --tcp device.example 00
usage "is not an IPv4 address" "${merovan}" send --udp "" 00
usage "exactly one of --tcp, --udp and --serial" "${merovan}" send 00
usage "exactly one of --tcp, --udp and --serial" "${merovan}" monitor --udp 127.0.0.1 --serial ttyS0
usage "send needs a frame" "${merovan}" send --tcp 127.0.0.1
usage "no-such-file: no such file" "${merovan}" send --tcp 127.0.0.1 @"${out}/no-such-file"
usage "is a directory" "${merovan}" send --tcp 127.0.0.1 @"${out}/dir"
usage "is a directory" "${merovan}" send --tcp 127.0.0.1 -f "${out}/dir"
usage "not hexadecimal bytes" "${merovan}" send --tcp 127.0.0.1 "21 0G"
usage "a frame has 12 to" "${merovan}" send --tcp 127.0.0.1 "21 00"
usage "not hexadecimal bytes" "${merovan}" decode "21 0G"
usage "excludes" "${merovan}" decode --xml --json 00
usage "is a directory" "${merovan}" encode "${out}/dir"
usage "no such file" "${merovan}" encode "${out}/no-such-file"
usage "is a directory" "${merovan}" info "${out}/dir"
usage "an empty file name" "${merovan}" info ""
usage "no such file" "${merovan}" download "${out}/no-such-file" --tcp 127.0.0.1
usage "'0' is not a whole number from 1 to 60000" "${merovan}" discover --window 0
usage "an empty value" "${merovan}" new ""
usage "did you mean Version_Query?" "${merovan}" new Version_Qery
usage "no such directory" "${merovan}" devices --sysfs "${out}/no-such-dir"
usage "is no device code" "${merovan}" configure not-a-code

usage "'-1' is not a whole number from 1 to 1000000" "${rom}" "${out}/a.rom" --address 0x150000 --records -1
usage "'70000' is not a whole number" "${rom}" "${out}/a.rom" --address 0x150000 --record-size 70000
usage "'0x1FFFFFFFF' is not a whole number" "${rom}" "${out}/a.rom" --address 0x1FFFFFFFF
usage "at most 256 MiB" "${rom}" "${out}/a.rom" --address 0x150000 --records 1000000 --record-size 65000
usage "is a directory" "${rom}" "${out}/dir" --address 0x150000
usage "--address is required" "${rom}" "${out}/a.rom"
[ -e "${out}/a.rom" ] && fail "merovan-rom wrote a file for a refused command line"

usage "give at least one of --udp, --tcp, --pty" "${sim}"
usage "'-3' is not a whole number" "${sim}" --tcp 0 --split -3
usage "'70000' is not a whole number" "${sim}" --udp 70000
usage "no such directory" "${sim}" --tcp 0 --store-downloads "${out}/no-such-dir"
usage "is not CLASS:CODE" "${sim}" --tcp 0 --reject 2:x

usage "event is required" "${coinstall}"
usage "unknown option --bogus" "${coinstall}" --bogus net-1

usage "no such directory" "${service}" --work-dir "${out}/no-such-dir"
usage "'0' is not a whole number from 1 to 2047" "${service}" --max-receive-mib 0
usage "is not ADDRESS:PORT" "${service}" --listen ""
usage "is not ADDRESS:PORT" "${service}" --listen 127.0.0.1
usage "is not ADDRESS:PORT" "${service}" --listen 127.0.0.1:-5
usage "unknown option --bogus" "${service}" --bogus

# --version and --help of every program, and of each merovan command.
for program in "${merovan}" "${sim}" "${rom}" "${coinstall}" "${service}"; do
  name="$(basename "${program}")"
  version="$("${program}" --version)" || fail "${name} --version failed"
  [[ "${version}" =~ ^${name}\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "${name} --version says: ${version}"
done
helps=("${merovan}" "${sim}" "${rom}" "${coinstall}" "${service}")
for command in decode send new encode messages reset monitor info download discover devices configure; do
  helps+=("${merovan} ${command}")
done
for help in "${helps[@]}"; do
  # shellcheck disable=SC2086
  if ! ${help} --help > "${out}/help" 2>&1; then fail "${help} --help failed"; continue; fi
  name="$(basename "${help%% *}")${help#"${help%% *}"}"
  name="$(basename "${name}")"
  grep -q "^Usage: ${name##*/} " "${out}/help" || grep -q "^Usage: $(basename "${help%% *}") " "${out}/help" ||
    fail "${help} --help does not name the program: $(grep Usage "${out}/help")"
  grep -q "^Examples:" "${out}/help" || fail "${help} --help has no examples"
  if grep -Eq 'UINT|INT:|TEXT:|SIZE|\[[0-9]+ - [0-9]+\]|REQUIRED|/build/' "${out}/help"; then
    fail "${help} --help shows parser notation: $(grep -E 'UINT|INT:|TEXT:|SIZE|\[[0-9]+ - [0-9]+\]|REQUIRED|/build/' "${out}/help")"
  fi
done

[ "${failures}" -eq 0 ] || { echo "${failures} failures"; exit 1; }
echo "every command line as expected"
