#!/usr/bin/env bash
# What a plain install holds: every deliverable where GNU install directories put it, the
# libraries with their SONAME links, self-contained public headers, files that name the install
# prefix and never the build or source tree, and a merovan that finds the schemas of the
# installed schema directory.
# install_tree_test.sh <staging root> <prefix> <source dir> <build dir> <c++ compiler>
#                      <sanitized 0|1> <version>; the install directories come as LIBDIR,
# BINDIR, SBINDIR, INCLUDEDIR, DATADIR, UNITDIR, MANDIR and COMPLETIONDIR in the environment,
# WIDGETS (ON when the widget module is built) and PYTHON (the interpreter of the Python
# package, when it is built).
set -euo pipefail
root="$1" prefix="$2" source="$3" build="$4" cxx="$5" sanitized="$6" version="$7"
here="$(cd "$(dirname "$0")" && pwd)"
. "${here}/checks.sh"
top="${root}${prefix}"
[ -d "${top}" ] || fail "nothing staged in ${top}"

# The widget module is built (and installed) only where Qt was found, the Windows DLL only
# where the cross compiler was.
optional=()
if [ "${WIDGETS:-OFF}" = ON ]; then optional+=("${prefix}/${LIBDIR}/libMerovanWidgets.so"); fi
if [ "${WINDLL:-OFF}" = ON ]; then optional+=("${prefix}/${DATADIR}/vantrel/VantrelCoInstaller.dll"); fi
if [ -n "${PYTHON:-}" ]; then
  # The interpreter's site directory for the prefix, as the install chose it.
  site="$("${PYTHON}" "${source}/python/python_site_dir.py" "${prefix}")"
  optional+=("${site}/merovan/__init__.py" "${site}/merovan/_errors.py"
    "${site}/merovan/_install.py" "${site}/merovan/_merovan.pyi" "${site}/merovan/py.typed"
    "${site}/merovan/_merovan.*.so")
fi
check_layout "${root}" "${optional[@]}" \
  "${prefix}/${LIBEXECDIR}/merovan/merovan-coinstall" \
  "${prefix}/${UNITDIR}/merovan-coinstall@.service" "${prefix}/${UDEVDIR}/90-merovan.rules" \
  "${prefix}/${NETWORKDDIR}/05-merovan-unmanaged.network" \
  "${prefix}/${DATADIR}/doc/merovan-coinstaller/README.md" \
  "${prefix}/${BINDIR}/merovan" "${prefix}/${BINDIR}/merovan-sim" "${prefix}/${BINDIR}/merovan-rom" \
  "${prefix}/${MANDIR}/man1/merovan.1.gz" "${prefix}/${MANDIR}/man1/merovan-sim.1.gz" \
  "${prefix}/${MANDIR}/man1/merovan-rom.1.gz" "${prefix}/${MANDIR}/man1/vantrel-upload.1.gz" \
  "${prefix}/${MANDIR}/man1/vantrel-mode-change.1.gz" \
  "${prefix}/${MANDIR}/man8/vantrel-update-service.8.gz" \
  "${prefix}/${MANDIR}/man8/merovan-coinstall.8.gz" "${prefix}/${COMPLETIONDIR}/merovan" \
  "${prefix}/${BINDIR}/vantrel-upload" "${prefix}/${BINDIR}/vantrel-mode-change" \
  "${prefix}/${SBINDIR}/vantrel-update-service" \
  "${prefix}/${UNITDIR}/vantrel-update-service.service" \
  "${prefix}/${LIBDIR}/libMerovanCoInstaller.so*" "${prefix}/${LIBDIR}/libVantrelCoInstaller.so*" \
  "${prefix}/${LIBDIR}/pkgconfig/MerovanCoInstaller.pc" \
  "${prefix}/${LIBDIR}/cmake/MerovanCoInstaller/*.cmake" \
  "${prefix}/${INCLUDEDIR}/merovan/*.h" "${prefix}/${INCLUDEDIR}/vantrel/*.h" \
  "${prefix}/${DATADIR}/merovan/messages.xml"

for name in MerovanCoInstaller VantrelCoInstaller; do
  check_soname_links "${top}/${LIBDIR}" "${name}" "${version}"
  [ "$(readlink "${top}/${LIBDIR}/lib${name}.so")" = "lib${name}.so.${version%%.*}" ] ||
    fail "lib${name}.so does not link to the SONAME"
done
cmp -s "${source}/tests/fixtures/messages.xml" "${top}/${DATADIR}/merovan/messages.xml" ||
  fail "the installed sample schema differs from the source"

# Every public header is installed, and each compiles on its own against the install alone.
diff <(cd "${source}/merovan/include" && find . -name '*.h' | sort) \
  <(cd "${top}/${INCLUDEDIR}" && find ./merovan -name '*.h' | sort) ||
  fail "the installed headers differ from merovan/include"
export cxx top INCLUDEDIR
(cd "${top}/${INCLUDEDIR}" && find . -name '*.h' -printf '%P\n') |
  xargs -P 2 -I{} sh -c 'printf "#include \"%s\"\n" "{}" |
    "${cxx}" -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only \
      -I "${top}/${INCLUDEDIR}" -xc++ - ||
    { echo "FAIL: {} does not compile on its own" >&2; exit 255; }'

check_no_rpath "${root}"
check_no_tree_paths "${root}" "${sanitized}" "${build}" "${source}"
grep -qx "ExecStart=${prefix}/${SBINDIR}/vantrel-update-service .*" \
  "${top}/${UNITDIR}/vantrel-update-service.service" ||
  fail "the unit does not start ${prefix}/${SBINDIR}/vantrel-update-service"

grep -qx "ExecStart=${prefix}/${LIBEXECDIR}/merovan/merovan-coinstall .*" \
  "${top}/${UNITDIR}/merovan-coinstall@.service" ||
  fail "the co-installer's unit does not start ${prefix}/${LIBEXECDIR}/merovan/merovan-coinstall"

# A frame of a class that only a schema in the installed schema directory describes.
work="$(mktemp -d)"
extra="${top}/${DATADIR}/merovan/packaging-test-$$.xml"
trap 'rm -rf "${work}" "${extra}"' EXIT
cp "${here}/fixtures/meter_schema.xml" "${extra}"
(cd "${work}" && "${top}/${BINDIR}/merovan" decode "21 00 02 FF 00 06 7E 5A 01 42 00 00 04 D2") \
  > "${work}/out" 2>/dev/null || true
grep -q '^Meter_Reading (class 42, code 01)$' "${work}/out" ||
  fail "the installed merovan did not find the installed schema: $(cat "${work}/out")"
# The manual pages are compressed pages of the install's version.
for page in "${top}/${MANDIR}"/man*/*.gz; do
  zcat "${page}" | head -n 1 | grep -q "\"merovan-vantrel ${version}\"" ||
    fail "${page#"${top}"} is not a page of version ${version}"
done
echo "install tree as expected"
