#!/usr/bin/env bash
# The co-installer's systemd unit as installed: what its Documentation= names is installed, and
# its sandbox keeps it to what it needs, measured by systemd-analyze's exposure level (3.0 or
# better; skipped where systemd-analyze is missing).
# coinstaller_unit_test.sh <staging root> <prefix>; UNITDIR comes in the environment.
set -euo pipefail
root="$1" prefix="$2"
here="$(cd "$(dirname "$0")" && pwd)"
. "${here}/checks.sh"
unit="${root}${prefix}/${UNITDIR}/merovan-coinstall@.service"
[ -f "${unit}" ] || fail "no unit at ${unit}"

doc="$(sed -n 's|^Documentation=file://||p' "${unit}")"
[ -n "${doc}" ] || fail "the unit names no documentation"
[ -f "${root}${doc}" ] || fail "the unit's documentation ${doc} is not installed"

if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "SKIP: systemd-analyze is not installed; the unit's exposure level is not measured"
  exit 77
fi
report="$(systemd-analyze security --offline=true --no-pager "${unit}" 2>&1)" ||
  true  # it exits non-zero above its own threshold; the level below decides
level="$(printf '%s\n' "${report}" | sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p')"
[ -n "${level}" ] || fail "systemd-analyze gave no exposure level: ${report}"
awk -v level="${level}" 'BEGIN { exit !(level <= 3.0) }' ||
  fail "the unit's exposure level is ${level}, above 3.0:
$(printf '%s\n' "${report}" | grep '✗')"
echo "unit documented and sandboxed (exposure level ${level})"
