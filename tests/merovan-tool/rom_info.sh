#!/usr/bin/env bash
# merovan info on ROM files written by merovan-rom: every item GetIMPInfo finds, as text and as
# JSON, and one error line naming the cause with exit status 1 for a file that is no ROM file.
set -euo pipefail
merovan="$1"
rom="$2"
out="$(mktemp -d)"
trap 'rm -rf "${out}"' EXIT

"${rom}" "${out}/protocol.rom" --address 0x1A0000 --records 4 \
  --text "VERSION V2.05 BUILT WITH XCOMPILER 4.1 %3A"
"${merovan}" info "${out}/protocol.rom" > "${out}/info"
cat "${out}/info"
grep -q '^kind          Merovan Protocol File (Channel 2) (kind 1)$' "${out}/info"
grep -q '^load address  0x001A0000$' "${out}/info"
grep -q '^version       V2.05$' "${out}/info"
grep -q '^build         " WITH XCOMPILER 4.1 "$' "${out}/info"
grep -q '^protocol id   0x3A$' "${out}/info"
[ "$("${merovan}" info --json "${out}/protocol.rom")" = "{\"file\": \"${out}/protocol.rom\", \"kind\": \"Merovan Protocol File (Channel 2)\", \"kind_code\": 1, \"load_address\": 1703936, \"version\": \"V2.05\", \"build\": \" WITH XCOMPILER 4.1 \", \"protocol_id\": 58}" ]

"${rom}" "${out}/firmware.rom" --address 0xFFE00000 --first-text "VER:4.2"
"${merovan}" info "${out}/firmware.rom" > "${out}/info"
grep -q '^kind          Merovan Firmware ROM File (kind 3)$' "${out}/info"
grep -q '^version       4.2$' "${out}/info"
grep -q '^protocol id   (none)$' "${out}/info"
"${merovan}" info --json "${out}/firmware.rom" | grep -q '"build": null, "protocol_id": null}$'

printf 'not a ROM file' > "${out}/text.rom"
status=0
"${merovan}" info "${out}/text.rom" 2> "${out}/err" || status=$?
cat "${out}/err"
[ "${status}" -eq 1 ]
[ "$(wc -l < "${out}/err")" -eq 1 ]
[ "$(cat "${out}/err")" = "merovan info: ${out}/text.rom: not a ROM file (a ROM file starts with \"BIN:\")" ]
printf 'BIN:\1\2\3\4\377\377\377\377\0\0\0\0' > "${out}/erased.rom"
status=0
"${merovan}" info "${out}/erased.rom" 2> "${out}/err" || status=$?
[ "${status}" -eq 1 ] && grep -q 'its first load address is 0xFFFFFFFF' "${out}/err"
