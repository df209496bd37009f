#!/usr/bin/env bash
# merovan new, encode and decode --xml: a new message edited, encoded, decoded back into an
# instance and encoded again gives the same bytes; instances that do not convert say why.
set -euo pipefail
merovan="$1"
out="$(mktemp -d)"
trap 'rm -rf "${out}"' EXIT

"${merovan}" new device_settings > "${out}/new.xml"
grep -q '<message name="Device_Settings">' "${out}/new.xml"
grep -q '<Timeout value="1000" />' "${out}/new.xml"
sed -e 's/<Timeout value="1000" \/>/<Timeout value="0x12345678" \/>/' \
    -e 's/<Label value="demo" \/>/<Label value="edited\&amp;\\5C" \/>/' "${out}/new.xml" > "${out}/edited.xml"

hex="$("${merovan}" encode "${out}/edited.xml")"
echo "${hex}"
# Timeout sits after the 12-byte header and the 2-byte bitfield.
[ "$(echo "${hex}" | cut -d' ' -f15-18)" = "12 34 56 78" ]
"${merovan}" decode --xml "${hex}" > "${out}/decoded.xml"
cat "${out}/decoded.xml"
grep -q '<Timeout value="305419896 ms"/>' "${out}/decoded.xml"
grep -q '<Label value="edited&amp;\\5C"/>' "${out}/decoded.xml"
[ "$("${merovan}" encode < "${out}/decoded.xml")" = "${hex}" ]

status=0
echo '<message name="No_Such_Message"/>' | "${merovan}" encode 2> "${out}/err" || status=$?
[ "${status}" -eq 1 ] && grep -q 'no schema defines' "${out}/err"
# A value the frame cannot hold as written is reported, not cut.
for edit in 's/<Retries value="3" \/>/<Retries value="300" \/>/' 's/<Mode value="Idle" \/>/<Mode value="Sideways" \/>/'; do
  sed -e "${edit}" "${out}/new.xml" > "${out}/bad.xml"
  status=0
  "${merovan}" encode "${out}/bad.xml" > /dev/null 2> "${out}/err" || status=$?
  cat "${out}/err"
  [ "${status}" -eq 1 ]
done
grep -q 'Mode: "Sideways" names no entry' "${out}/err"
sed -e 's/<Retries value="3" \/>/<Retries value="300" \/>/' "${out}/new.xml" | "${merovan}" encode 2> "${out}/err" && exit 1
grep -q 'Retries: 300 does not fit in 8 bits' "${out}/err"

status=0
"${merovan}" decode --xml "21 00 02 FF 00 04 7E 5C 08 00 00" 2> "${out}/err" || status=$?
[ "${status}" -eq 1 ] && grep -q 'not a frame' "${out}/err"

# decode reads standard input for -, and writes one JSON object.
echo "${hex}" | "${merovan}" decode - | grep -q '^Device_Settings (class 05, code '
"${merovan}" encode "${out}/edited.xml" | "${merovan}" decode --json > "${out}/json"
grep -q '^{"bytes": "21 .*", "message": "Device_Settings", "class": 5, ' "${out}/json"
python3 -c 'import json, sys; assert json.load(open(sys.argv[1]))["message"] == "Device_Settings"' "${out}/json"

# The messages the schemas know, and the fields of one.
"${merovan}" messages > "${out}/messages"
grep -Eq '^Version_Reply +class 0x00 code 0x06 +The versions' "${out}/messages"
grep -Eq '^Device_Settings +class 0x05 ' "${out}/messages"
"${merovan}" messages version_reply > "${out}/fields"
grep -q '^Version_Reply (class 0x00, code 0x06)$' "${out}/fields"
grep -q '^  Channel_1  size 16  format union:Channel_1_Loaded$' "${out}/fields"
grep -q '^      Channel_1_Version  size 16  format string$' "${out}/fields"

# An untouched new message with address fields encodes; the engine's note comes in words.
"${merovan}" new Address_Reply | "${merovan}" encode > "${out}/address" 2> "${out}/err"
grep -q '^21 00 00 00 00 18 7E 49 12 00' "${out}/address"
grep -q '^merovan encode: an address field holds no IPv4 address' "${out}/err"
if grep -q WSAStringToAddress "${out}/err"; then echo "the engine's own line got through"; exit 1; fi

# An instance that does not convert is bad data (1), not a usage error, for send as for encode.
status=0
echo '<message name="No_Such_Message"/>' | "${merovan}" send --tcp 127.0.0.1 - 2> "${out}/err" || status=$?
[ "${status}" -eq 1 ] && grep -q '^merovan send: no schema defines' "${out}/err"
