#!/usr/bin/env bash
# Demo: simulated Vantrel and Merovan devices on this machine.
#
# Vantrel: starts vantrel-update-service on 127.0.0.1 over a simulated device in a temporary directory
# (an EEPROM image file, fake mount/umount/sync/reboot tools, a version file, two services),
# runs a loopback build of vantrel-mode-change against it and shows the EEPROM before and after
# and the reboot the device received; then uploads a bundle holding BOOT.BIN and image.ub while
# a watcher prints every status.
# Merovan: starts merovan-sim on 127.0.0.1 over TCP, sends it the version query with the merovan
# command through libMerovanCoInstaller's TCP interface, and prints the reply decoded by the
# built-in message schema. Then writes a protocol ROM file with merovan-rom, shows it with
# merovan info, downloads it with merovan download to a second merovan-sim that keeps what it
# receives, compares the two files and asks the device for the channel's new version.
# Python: the same device through the merovan package: a message sent, the reply decoded, a
# field changed, and the message composed back into a frame and through its instance text.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

scripts/install-deps.sh

port="${DEMO_PORT:-18888}"
auth="demo42"   # the demo's own authorization, built into its copy of the client
build="${root}/build/demo"

echo "=== building (build/demo)"
cmake --preset release -B "${build}" -DMEROVAN_BUILD_TESTS=OFF -DMEROVAN_BUILD_BENCH=OFF \
  -DVANTREL_MODE_CHANGE_ADDRESS=127.0.0.1 -DVANTREL_MODE_CHANGE_PORT="${port}" \
  -DVANTREL_AUTHORIZATION="${auth}" >/dev/null
cmake --build "${build}" -j "$(nproc)" \
  --target vantrel-update-service vantrel-mode-change vantrel-upload merovan merovan-sim \
  merovan-rom merovan_python >/dev/null

device="$(mktemp -d /tmp/vantrel-demo.XXXXXX)"
service_pid=""
sim_pid=""
cleanup() {
  for pid in ${service_pid} ${sim_pid}; do
    kill "${pid}" 2>/dev/null || true
    wait "${pid}" 2>/dev/null || true
  done
  rm -rf "${device}"
}
trap cleanup EXIT

# --- The simulated device -------------------------------------------------------------------
QUIET=1 "$(dirname "$0")/simulated-vantrel-device.sh" "${device}"

show_eeprom() {
  python3 - "${device}/eeprom" "$1" <<'PY'
import sys
image = open(sys.argv[1], "rb").read()
mode = {0: "USE_DEFAULT", 1: "USE_SERIAL", 2: "USE_VENDOR", 0xFF: "USE_DEFAULT"}.get(image[0], "INVALID")
bit = image[121] & 1
print(f"  EEPROM {sys.argv[2]}: mode byte 0x{image[0]:02x} ({mode}), compatibility byte "
      f"0x{image[121]:02x}, bit 0 = {bit} (TUC {'off' if bit else 'on'}), "
      f"serial {int.from_bytes(image[1:7], 'big')}")
PY
}

# --- The update service ---------------------------------------------------------------------
echo "=== starting vantrel-update-service on 127.0.0.1:${port}"
PATH="${device}/bin:${PATH}" VANTREL_AUTHORIZATION="${auth}" \
  "${build}/mode-change/device/vantrel-update-service" --listen "127.0.0.1:${port}" \
  --work-dir "${device}/work" --eeprom-file "${device}/eeprom" \
  --version-file "${device}/version" --services-dir "${device}/services" \
  --diag-script "${device}/services/vantrel-update/diag.sh" 2> "${device}/service.log" &
service_pid=$!
for _ in $(seq 50); do grep -q "listening on" "${device}/service.log" 2>/dev/null && break; sleep 0.1; done
grep -q "listening on" "${device}/service.log" || { cat "${device}/service.log"; exit 1; }

# --- The mode change ------------------------------------------------------------------------
echo "=== vantrel-mode-change (loopback build)"
show_eeprom before
status=0
"${build}/mode-change/main/vantrel-mode-change" || status=$?
echo "  vantrel-mode-change exited with status ${status}"
show_eeprom after
sleep 2   # the device reboots one second after the request
echo "  fake reboot: $(cat "${device}/reboot.log" 2>/dev/null || echo 'nothing received')"

# --- A firmware bundle ----------------------------------------------------------------------
echo "=== uploading firmware.tar.bz2 (BOOT.BIN, image.ub, notes.txt)"
mkdir -p "${device}/bundle/boot"
head -c 65536 /dev/urandom > "${device}/bundle/boot/BOOT.BIN"
head -c 262144 /dev/urandom > "${device}/bundle/boot/image.ub"
echo "release notes" > "${device}/bundle/notes.txt"
tar -cjf "${device}/firmware.tar.bz2" -C "${device}/bundle" .
"${build}/mode-change/vantrel-upload" --target "127.0.0.1:${port}" "${device}/firmware.tar.bz2"
echo "  boot partition now holds: $(ls "${device}/boot-partition" | tr '\n' ' ')"

echo "=== service log"
sed 's/^/  /' "${device}/service.log"

# --- A Merovan device -----------------------------------------------------------------------
echo "=== merovan-sim on TCP, with two stray bytes before each frame it sends"
"${build}/tools/merovan-sim/merovan-sim" --tcp 0 --stray "00 41" --controller-version V3.10 \
  > "${device}/sim.out" 2>/dev/null &
sim_pid=$!
for _ in $(seq 50); do grep -q '^ready' "${device}/sim.out" 2>/dev/null && break; sleep 0.1; done
sim_port="$(awk '/^tcp/ { split($2, a, ":"); print a[2] }' "${device}/sim.out")"
echo "=== merovan send: the version query to 127.0.0.1:${sim_port}"
"${build}/tools/merovan/merovan" send --tcp 127.0.0.1 --port "${sim_port}" --wait 500 \
  "21 00 02 FF 00 00 7E 00 08 00 00 00" | sed 's/^/  /'

echo "=== a message round the schema engine: new, edited, encoded, sent, the reply decoded"
merovan="${build}/tools/merovan/merovan"
"${merovan}" new Version_Query | sed 's/<User_Defined \/>/<User_Defined value="0x0042" \/>/' \
  > "${device}/query.xml"
echo "  merovan new Version_Query, its User_Defined word set to 0x0042:"
sed 's/^/    /' "${device}/query.xml"
echo "  merovan encode: $("${merovan}" encode "${device}/query.xml")"
"${merovan}" send --tcp 127.0.0.1 --port "${sim_port}" --wait 500 "@${device}/query.xml" \
  > "${device}/send.out"
sed 's/^/  /' "${device}/send.out"
reply="$(awk '/^received/ { $1 = ""; print; exit }' "${device}/send.out")"
echo "  merovan decode --xml of the reply:"
"${merovan}" decode --xml "${reply}" > "${device}/reply.xml"
sed 's/^/    /' "${device}/reply.xml"
again="$("${merovan}" encode "${device}/reply.xml")"
if [ "${again}" = "$(echo ${reply})" ]; then
  echo "  merovan encode of that instance gives the reply's bytes again: ${again}"
else
  echo "  merovan encode of that instance differs from the reply: ${again}"
  exit 1
fi

# --- A ROM download -------------------------------------------------------------------------
echo "=== merovan-rom: a protocol for channel 1, 64 records of 1 KiB"
kill "${sim_pid}"; wait "${sim_pid}" 2>/dev/null || true
"${build}/tools/merovan-rom/merovan-rom" "${device}/ch1.rom" --address 0x150000 --records 64 \
  --record-size 1024 --text "VERSION V2.05 BUILT WITH XCOMPILER 4.1 %3A"
"${build}/tools/merovan/merovan" info "${device}/ch1.rom" | sed 's/^/  /'
mkdir -p "${device}/downloads"
"${build}/tools/merovan-sim/merovan-sim" --tcp 0 --store-downloads "${device}/downloads" \
  --loaded-version V2.05 > "${device}/sim2.out" 2>/dev/null &
sim_pid=$!
for _ in $(seq 50); do grep -q '^ready' "${device}/sim2.out" 2>/dev/null && break; sleep 0.1; done
sim_port="$(awk '/^tcp/ { split($2, a, ":"); print a[2] }' "${device}/sim2.out")"
echo "=== merovan download: ch1.rom to 127.0.0.1:${sim_port}"
"${build}/tools/merovan/merovan" download "${device}/ch1.rom" --tcp 127.0.0.1 --port "${sim_port}" \
  2>&1 | sed 's/^/  /'
cmp "${device}/ch1.rom" "${device}/downloads/download-1.rom" \
  && echo "  merovan-sim holds the file byte for byte ($(stat -c %s "${device}/ch1.rom") bytes)"
echo "=== merovan send: the channel version query"
"${build}/tools/merovan/merovan" send --tcp 127.0.0.1 --port "${sim_port}" --wait 500 \
  "21 00 02 FF 00 00 7E 00 03 04 00 00" | grep -E 'Reply|Channel_1_Version' | sed 's/^/  /'

# --- Python -----------------------------------------------------------------------------------
echo "=== Python: the merovan package talks to the same merovan-sim"
PYTHONPATH="${build}/python" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 - "${sim_port}" <<'PY'
import sys
import merovan

with merovan.Connection(f"tcp://127.0.0.1:{sys.argv[1]}", timeout=2) as conn:
    query = merovan.new("Version_Query", connection=conn)
    print(f"  sent {query.name}: {query.to_frame().hex()}")
    conn.send(query)
    reply = merovan.parse(conn.receive())
    print(f"  received {reply.name}: channel 1 {reply['Channel_1_Version']!r}, "
          f"loaded {reply['Channel_1_Loaded']}, User_Defined {reply.user_defined}")
    for line in str(reply).splitlines()[-6:]:
        print("   ", line)

settings = merovan.new("Device_Settings")
settings.update({"Timeout": 250, "Flags.Mode": "Running", "Label": "bench-7", "Thresholds[1]": 7})
frame = settings.to_frame()
print(f"  Device_Settings with Timeout 250, Flags.Mode Running, Label 'bench-7', Thresholds[1] 7:")
print(f"    {frame.hex()}")
field = settings.field("Timeout")
print(f"  Timeout is {field.text!r} at offset {field.offset}, {field.size} bytes: "
      f"{frame.hex()[3 * field.offset:3 * (field.offset + field.size) - 1]}")
again = merovan.from_instance(settings.to_instance())
print("  through its instance text and back: " +
      ("the same frame" if again.to_frame() == frame else "a different frame"))
sys.exit(0 if again.to_frame() == frame else 1)
PY
