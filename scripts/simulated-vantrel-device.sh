#!/usr/bin/env bash
# Makes a simulated Vantrel device in DIR for vantrel-update-service to run on: an EEPROM image,
# a version file, two services with a diagnostic script, a folder that stands for the boot
# partition, and fake mount, umount, sync and reboot in DIR/bin (put it first on PATH). Nothing
# outside DIR is touched. Then prints the command that starts the service on it.
#
#   scripts/simulated-vantrel-device.sh /tmp/vantrel [PORT]
set -euo pipefail
device="$(mkdir -p "$1" && cd "$1" && pwd)"
port="${2:-8888}"

mkdir -p "${device}/bin" "${device}/work" "${device}/boot-partition" "${device}/services/radio" \
  "${device}/services/vantrel-update"

# EEPROM: mode byte 0 (default), serial number 4660, compatibility byte 0xA4 (TUC on),
# MAC address 00:0a:35:00:12:34.
python3 - "${device}/eeprom" <<'PY'
import sys
image = bytearray(256)
image[1:7] = (4660).to_bytes(6, "big")
image[121] = 0xA4
image[250:256] = bytes.fromhex("000a35001234")
open(sys.argv[1], "wb").write(image)
PY

printf 'vantrel-3.1.0\nbuilt 2026-12-01\n' > "${device}/version"
printf '#!/bin/sh\necho radio-2.4.1\n' > "${device}/services/radio/radio"
printf '#!/bin/sh\necho update-1.0.0\n' > "${device}/services/vantrel-update/vantrel-update"
printf '#!/bin/sh\necho "all checks passed"\nexit 0\n' > "${device}/services/vantrel-update/diag.sh"
chmod +x "${device}/services/radio/radio" "${device}/services/vantrel-update/vantrel-update" \
  "${device}/services/vantrel-update/diag.sh"

# Fake device tools. The boot partition is the folder boot-partition: mount copies its files
# into the mount point, umount copies them back; the mount table is a file.
cat > "${device}/bin/mount" <<SH
#!/bin/bash
table="${device}/mounts"
if [ "\$1" = "-v" ]; then cat "\$table" 2>/dev/null; exit 0; fi
echo "\$1 on \$2 type vfat (rw)" >> "\$table"
cp -a "${device}/boot-partition/." "\$2/" 2>/dev/null || true
SH
cat > "${device}/bin/umount" <<SH
#!/bin/bash
table="${device}/mounts"
line="\$(grep -F -- "\$1" "\$table" | head -n 1)"
[ -n "\$line" ] || { echo "umount: \$1: not mounted" >&2; exit 32; }
dir="\$(echo "\$line" | awk '{print \$3}')"
rm -rf "${device}/boot-partition"; mkdir -p "${device}/boot-partition"
cp -a "\$dir/." "${device}/boot-partition/"
grep -v -F -- "\$line" "\$table" > "\$table.new" || true; mv "\$table.new" "\$table"
find "\$dir" -mindepth 1 -delete
SH
printf '#!/bin/sh\nexit 0\n' > "${device}/bin/sync"
printf '#!/bin/sh\necho "reboot requested at $(date +%%T)" >> "%s/reboot.log"\n' "${device}" \
  > "${device}/bin/reboot"
chmod +x "${device}/bin/"*
touch "${device}/mounts"


if [ "${QUIET:-0}" != 1 ]; then
  cat <<TEXT
Simulated device in ${device}. Start its update service with:
  PATH="${device}/bin:\$PATH" VANTREL_AUTHORIZATION=<6 characters> vantrel-update-service \\
    --listen 127.0.0.1:${port} --work-dir ${device}/work --eeprom-file ${device}/eeprom \\
    --version-file ${device}/version --services-dir ${device}/services \\
    --diag-script ${device}/services/vantrel-update/diag.sh
The boot partition is ${device}/boot-partition; reboots are logged in ${device}/reboot.log.
TEXT
fi
