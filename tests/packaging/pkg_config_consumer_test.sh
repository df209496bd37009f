#!/usr/bin/env bash
# A user's program built with the flags of the installed pkg-config file and run against the
# installed library. It carries no schema of its own, so the library finds the sample schema in
# the schema directory of the install it was loaded from.
# pkg_config_consumer_test.sh <staging root> <prefix> <c++ compiler> <compile flags> <link flags>
#                             <version>; LIBDIR and DATADIR come in the environment.
set -euo pipefail
root="$1" prefix="$2" cxx="$3" cxxflags="$4" ldflags="$5" version="$6"
here="$(cd "$(dirname "$0")" && pwd)"
. "${here}/checks.sh"
work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT

# Only the staged install: its .pc file, with the staging root in front of its paths.
export PKG_CONFIG_PATH="" PKG_CONFIG_LIBDIR="${root}${prefix}/${LIBDIR}/pkgconfig"
export PKG_CONFIG_SYSROOT_DIR="${root}"
[ "$(pkg-config --modversion MerovanCoInstaller)" = "${version}" ] || fail "wrong version"
[ "$(pkg-config --variable=schemadir MerovanCoInstaller)" = "${root}${prefix}/${DATADIR}/merovan" ] ||
  fail "schemadir is not the installed schema directory"
# shellcheck disable=SC2086,SC2046
"${cxx}" -std=c++17 ${cxxflags} -Wall -Wextra -Werror "${here}/consumer/consumer.cpp" \
  $(pkg-config --cflags --libs MerovanCoInstaller) ${ldflags} -ldl -o "${work}/consumer"

mkdir "${work}/run"
(cd "${work}/run" && LD_LIBRARY_PATH="${root}${prefix}/${LIBDIR}" "${work}/consumer") \
  > "${work}/out" 2>/dev/null || fail "the program failed: $(cat "${work}/out")"
cat "${work}/out"
grep -qx 'built-in schema: no' "${work}/out" || fail "the program carries a schema"
grep -qx 'Version_Reply: controller "V3.10"' "${work}/out" || fail "the reply was not decoded"
