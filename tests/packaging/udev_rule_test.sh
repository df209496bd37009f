#!/usr/bin/env bash
# The co-installer's udev rule agrees with the co-installer and with udev's way of events:
#  - the properties that keep the managers away are set on every event but "remove", because
#    udev keeps a property only for the events that set it (a "change" from udevadm trigger
#    would otherwise hand the interface back);
#  - the unit starts for the one PC Card that the co-installer recognises, whose identifier
#    carries the card ID 94B5;
#  - an unplugged network function takes along the runtime file that the co-installer writes
#    for systemd-networkd (named as merovan/platform/netcfg_handover.cpp names it).
# udev_rule_test.sh <source dir>
set -euo pipefail
source="$1"
here="$(cd "$(dirname "$0")" && pwd)"
. "${here}/checks.sh"
rule="${source}/packaging/90-merovan.rules"
# The rule's statements, continuation lines joined, comments left out.
statements="$(sed -e 's/#.*//' "${rule}" | sed -e ':a' -e '/\\$/N; s/\\\n//; ta' | grep -v '^[[:space:]]*$')"

first="$(printf '%s\n' "${statements}" | head -n 1)"
[ "$(echo ${first})" = 'ACTION=="remove", GOTO="merovan_remove"' ] ||
  fail "the rule does not begin by setting remove events apart: ${first}"
if printf '%s\n' "${statements}" | tail -n +2 | grep -q 'ACTION'; then
  fail "a later statement depends on the action: $(printf '%s\n' "${statements}" | tail -n +2 | grep ACTION)"
fi
properties="$(printf '%s\n' "${statements}" | sed -n '/LABEL="merovan_remove"/q;p')"
printf '%s\n' "${properties}" | grep 'SUBSYSTEM=="net"' | grep -q 'ENV{NM_UNMANAGED}="1"' ||
  fail "network functions are not marked for NetworkManager"

card="$(printf '%s\n' "${properties}" | grep 'SUBSYSTEM=="pcmcia"')" ||
  fail "no statement for the PC Card"
printf '%s\n' "${card}" | grep -q 'ATTR{card_id}=="0x94b5"' ||
  fail "the unit starts for PC Cards that the co-installer does not recognise: ${card}"
grep -q 'Merovan3000-94B5' "${source}/merovan/coinstaller/device_tables.h" ||
  fail "the co-installer's PC Card pattern has changed; the rule must follow it"

removal="$(printf '%s\n' "${statements}" | sed -n '/LABEL="merovan_remove"/,/LABEL="merovan_end"/p')"
printf '%s\n' "${removal}" | grep -q 'RUN+="/bin/rm -f /run/systemd/network/00-0-merovan-%k.network"' ||
  fail "an unplugged network function leaves its runtime networkd file behind"
grep -q '"00-0-merovan-" + interface + ".network"' \
  "${source}/merovan/platform/netcfg_handover.cpp" ||
  fail "the co-installer names its runtime networkd file otherwise than the rule removes it"
echo "udev rule as expected"
