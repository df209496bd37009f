#!/usr/bin/env bash
# The co-installer's systemd unit as installed: what its Documentation= names is installed,
# systemd knows every directive in it, and its sandbox keeps it to what it needs, measured by
# systemd-analyze's exposure level (3.0 or better). The last two are skipped where
# systemd-analyze is missing.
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
# Every directive is one systemd knows (verify warns about any other), checked on an instance of
# the template whose program is one that exists here.
work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
sed 's|^ExecStart=[^ ]*|ExecStart=/bin/true|' "${unit}" > "${work}/merovan-coinstall@net-1.service"
complaints="$(systemd-analyze verify "${work}/merovan-coinstall@net-1.service" 2>&1)" ||
  fail "systemd-analyze verify refuses the unit: ${complaints}"
[ -z "${complaints}" ] || fail "systemd-analyze verify complains about the unit: ${complaints}"

report="$(systemd-analyze security --offline=true --no-pager "${unit}" 2>&1)" ||
  true  # it exits non-zero above its own threshold; the level below decides
level="$(printf '%s\n' "${report}" | sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p')"
[ -n "${level}" ] || fail "systemd-analyze gave no exposure level: ${report}"
awk -v level="${level}" 'BEGIN { exit !(level <= 3.0) }' ||
  fail "the unit's exposure level is ${level}, above 3.0:
$(printf '%s\n' "${report}" | grep '✗')"
echo "unit documented and sandboxed (exposure level ${level})"
