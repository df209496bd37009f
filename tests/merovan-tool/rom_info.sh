#!/usr/bin/env bash
# merovan info on ROM files written by merovan-rom: every item GetIMPInfo finds, and one error
# line with exit status 1 for a file that is no ROM file.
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

"${rom}" "${out}/firmware.rom" --address 0xFFE00000 --first-text "VER:4.2"
"${merovan}" info "${out}/firmware.rom" > "${out}/info"
grep -q '^kind          Merovan Firmware ROM File (kind 3)$' "${out}/info"
grep -q '^version       4.2$' "${out}/info"
grep -q '^protocol id   (none)$' "${out}/info"

printf 'not a ROM file' > "${out}/text.rom"
status=0
"${merovan}" info "${out}/text.rom" 2> "${out}/err" || status=$?
cat "${out}/err"
[ "${status}" -eq 1 ]
[ "$(wc -l < "${out}/err")" -eq 1 ]
grep -q 'text.rom: The requested file could not be found for download$' "${out}/err"
