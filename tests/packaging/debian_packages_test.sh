#!/usr/bin/env bash
# The Debian packages that cpack makes from the build tree, unpacked into a throwaway root
# (never installed): which packages there are, what each holds, their dependencies, and that
# nothing in them names the build or source tree.
# debian_packages_test.sh <cpack> <build dir> <source dir> <sanitized 0|1> <version>; the install
# directories come as LIBDIR, BINDIR, SBINDIR, INCLUDEDIR, DATADIR and UNITDIR in the environment,
# WIDGETS (ON when the widget module is built) and PYTHON (the Python package's interpreter,
# when the package is built).
set -euo pipefail
cpack="$1" build="$2" source="$3" sanitized="$4" version="$5"
here="$(cd "$(dirname "$0")" && pwd)"
. "${here}/checks.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/merovan-debs-$$.XXXXXX")"
trap 'rm -rf "${work}"' EXIT

"${cpack}" --config "${build}/CPackConfig.cmake" -G DEB -B "${work}/out" > "${work}/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "${work}/cpack.log")"

arch="$(dpkg --print-architecture)"
widgets=""  # the widget module's package exists where Qt was found
if [ "${WIDGETS:-OFF}" = ON ]; then widgets=merovan-widgets; fi
windll=""  # and the Windows DLL's where the cross compiler was
if [ "${WINDLL:-OFF}" = ON ]; then windll=vantrel-coinstaller-win32; fi
python=""  # and the Python package's where Python 3 and pybind11 were
if [ -n "${PYTHON:-}" ]; then python=python3-merovan; fi
major="${version%%.*}"
full="${version}-1"
merovan_lib="libmerovancoinstaller${major}"
vantrel_lib="libvantrelcoinstaller${major}"
expected="$(printf '%s\n' "${merovan_lib}_${full}_${arch}.deb" \
  "libmerovancoinstaller-dev_${full}_${arch}.deb" "merovan-schemas_${full}_all.deb" \
  "${vantrel_lib}_${full}_${arch}.deb" "libvantrelcoinstaller-dev_${full}_${arch}.deb" \
  "merovan-vantrel-tools_${full}_${arch}.deb" "vantrel-update-service_${full}_${arch}.deb" \
  "merovan-coinstaller_${full}_${arch}.deb" \
  ${widgets:+"merovan-widgets_${full}_${arch}.deb"} \
  ${windll:+"vantrel-coinstaller-win32_${full}_all.deb"} \
  ${python:+"python3-merovan_${full}_${arch}.deb"} | sort)"
made="$(cd "${work}/out" && ls -- *.deb | sort)"
[ "${made}" = "${expected}" ] || fail "packages made:
${made}
expected:
${expected}"

unpack() {  # unpack <package>: its files under ${work}/root/<package>
  mkdir -p "${work}/root/$1"
  dpkg-deb -x "${work}/out/$1_"*.deb "${work}/root/$1"
}
field() {  # field <package> <control field>
  dpkg-deb -f "${work}/out/$1_"*.deb "$2"
}
shlibs() {  # shlibs <package>: its shlibs control file
  dpkg-deb --ctrl-tarfile "${work}/out/$1_"*.deb | tar -xOf - ./shlibs
}

u=/usr
for p in "${merovan_lib}" libmerovancoinstaller-dev merovan-schemas "${vantrel_lib}" \
         libvantrelcoinstaller-dev merovan-vantrel-tools vantrel-update-service \
         merovan-coinstaller ${widgets} ${windll} ${python}; do
  unpack "${p}"
done

# What each package holds, and nothing more.
check_layout "${work}/root/${merovan_lib}" "${u}/${LIBDIR}/libMerovanCoInstaller.so.${major}*"
check_soname_links "${work}/root/${merovan_lib}${u}/${LIBDIR}" MerovanCoInstaller "${version}"
check_layout "${work}/root/libmerovancoinstaller-dev" \
  "${u}/${LIBDIR}/libMerovanCoInstaller.so" "${u}/${INCLUDEDIR}/merovan/*.h" \
  "${u}/${LIBDIR}/pkgconfig/MerovanCoInstaller.pc" "${u}/${LIBDIR}/cmake/MerovanCoInstaller/*.cmake"
check_layout "${work}/root/merovan-schemas" "${u}/${DATADIR}/merovan/messages.xml"
check_layout "${work}/root/${vantrel_lib}" "${u}/${LIBDIR}/libVantrelCoInstaller.so.${major}*"
check_soname_links "${work}/root/${vantrel_lib}${u}/${LIBDIR}" VantrelCoInstaller "${version}"
check_layout "${work}/root/libvantrelcoinstaller-dev" \
  "${u}/${LIBDIR}/libVantrelCoInstaller.so" "${u}/${INCLUDEDIR}/vantrel/coinstaller.h"
check_layout "${work}/root/merovan-vantrel-tools" "${u}/${BINDIR}/merovan" \
  "${u}/${BINDIR}/merovan-sim" "${u}/${BINDIR}/merovan-rom" "${u}/${BINDIR}/vantrel-upload" \
  "${u}/${BINDIR}/vantrel-mode-change" "${u}/${MANDIR}/man1/merovan.1.gz" \
  "${u}/${MANDIR}/man1/merovan-sim.1.gz" "${u}/${MANDIR}/man1/merovan-rom.1.gz" \
  "${u}/${MANDIR}/man1/vantrel-upload.1.gz" "${u}/${MANDIR}/man1/vantrel-mode-change.1.gz" \
  "${u}/${COMPLETIONDIR}/merovan"
check_layout "${work}/root/vantrel-update-service" "${u}/${SBINDIR}/vantrel-update-service" \
  "${u}/${UNITDIR}/vantrel-update-service.service" "${u}/${MANDIR}/man8/vantrel-update-service.8.gz"

check_layout "${work}/root/merovan-coinstaller" "${u}/${LIBEXECDIR}/merovan/merovan-coinstall" \
  "${u}/${UNITDIR}/merovan-coinstall@.service" "${u}/${UDEVDIR}/90-merovan.rules" \
  "${u}/${NETWORKDDIR}/05-merovan-unmanaged.network" "${u}/${MANDIR}/man8/merovan-coinstall.8.gz" \
  "${u}/${DATADIR}/doc/merovan-coinstaller/README.md"
grep -qx "ExecStart=${u}/${LIBEXECDIR}/merovan/merovan-coinstall .*" \
  "${work}/root/merovan-coinstaller${u}/${UNITDIR}/merovan-coinstall@.service" ||
  fail "the co-installer's unit does not start ${u}/${LIBEXECDIR}/merovan/merovan-coinstall"
if [ -n "${windll}" ]; then
  check_layout "${work}/root/${windll}" "${u}/${DATADIR}/vantrel/VantrelCoInstaller.dll"
  [ "$(field "${windll}" Architecture)" = all ] || fail "${windll} is not architecture-independent"
fi

if [ -n "${widgets}" ]; then
  check_layout "${work}/root/merovan-widgets" "${u}/${LIBDIR}/libMerovanWidgets.so"
  depends="$(field merovan-widgets Depends)"
  echo "${depends}" | grep -q "${merovan_lib} (= ${full})" && echo "${depends}" | grep -q libqt6widgets6 ||
    fail "merovan-widgets depends on: ${depends}"
  if field "${merovan_lib}" Depends | grep -qi qt; then fail "${merovan_lib} pulls in Qt"; fi
fi

if [ -n "${python}" ]; then
  site="$("${PYTHON}" "${source}/python/python_site_dir.py" "${u}")"
  check_layout "${work}/root/${python}" "${site}/merovan/__init__.py" "${site}/merovan/_errors.py" \
    "${site}/merovan/_install.py" "${site}/merovan/_merovan.pyi" "${site}/merovan/py.typed" \
    "${site}/merovan/_merovan.*.so"
  # The package finds the library where the library's package puts it.
  library="$(sed -n 's/^LIBRARY = "\(.*\)"$/\1/p' "${work}/root/${python}${site}/merovan/_install.py")"
  [ "$(realpath -m -s "${site}/merovan/${library}")" = "${u}/${LIBDIR}/libMerovanCoInstaller.so.${major}" ] ||
    fail "${python} looks for the library at ${library}"
  depends="$(field "${python}" Depends)"
  echo "${depends}" | grep -q "${merovan_lib} (= ${full})" && echo "${depends}" | grep -q "python3 (>= " ||
    fail "${python} depends on: ${depends}"
fi

check_no_rpath "${work}/root"
check_no_tree_paths "${work}/root" "${sanitized}" "${build}" "${source}"
grep -q "^prefix=${u}\$" "${work}/root/libmerovancoinstaller-dev${u}/${LIBDIR}/pkgconfig/MerovanCoInstaller.pc" ||
  fail "the pkg-config file does not name ${u}"
grep -qx "ExecStart=${u}/${SBINDIR}/vantrel-update-service .*" \
  "${work}/root/vantrel-update-service${u}/${UNITDIR}/vantrel-update-service.service" ||
  fail "the unit does not start ${u}/${SBINDIR}/vantrel-update-service"

# Dependencies: the libraries' from dpkg-shlibdeps, the development files' on their library of
# exactly the same version, and the device-side service free of the host-side packages.
for p in "${merovan_lib}" "${vantrel_lib}" merovan-vantrel-tools vantrel-update-service \
         merovan-coinstaller; do
  field "${p}" Depends | grep -q 'libc6 (>= ' || fail "${p} has no library dependencies: $(field "${p}" Depends)"
done
field "${merovan_lib}" Depends | grep -q 'libpugixml1v5' || fail "${merovan_lib} does not depend on pugixml"
[ "$(field libmerovancoinstaller-dev Depends)" = "${merovan_lib} (= ${full})" ] ||
  fail "libmerovancoinstaller-dev depends on: $(field libmerovancoinstaller-dev Depends)"
[ "$(field libvantrelcoinstaller-dev Depends)" = "${vantrel_lib} (= ${full})" ] ||
  fail "libvantrelcoinstaller-dev depends on: $(field libvantrelcoinstaller-dev Depends)"
[ -z "$(field merovan-schemas Depends)" ] && [ "$(field merovan-schemas Architecture)" = all ] ||
  fail "merovan-schemas is not an architecture-independent package without dependencies"
service_depends="$(field vantrel-update-service Depends)"
echo "${service_depends}" | grep -q 'libgrpc++' || fail "the service does not depend on gRPC"
if echo "${service_depends}" | grep -Eiq 'merovan|coinstaller|qt|tools'; then
  fail "the service pulls in host-side parts: ${service_depends}"
fi
shlibs "${merovan_lib}" | grep -qx "libMerovanCoInstaller ${major} ${merovan_lib} (>= ${full})" ||
  fail "${merovan_lib} has no shlibs entry: $(shlibs "${merovan_lib}")"
shlibs "${vantrel_lib}" | grep -qx "libVantrelCoInstaller ${major} ${vantrel_lib} (>= ${full})" ||
  fail "${vantrel_lib} has no shlibs entry"

# The maintainer scripts are in their packages and are valid shell.
check_scripts() {  # check_scripts <package> <script...>
  local package="$1" script
  shift
  mkdir "${work}/control-${package}"
  dpkg-deb -e "${work}/out/${package}_"*.deb "${work}/control-${package}"
  for script in "$@"; do
    [ -x "${work}/control-${package}/${script}" ] || fail "${package} has no ${script}"
    sh -n "${work}/control-${package}/${script}" || fail "${package}'s ${script} is not valid shell"
  done
}
check_scripts vantrel-update-service postinst prerm postrm
check_scripts merovan-coinstaller postinst postrm
echo "packages as expected:"
echo "${made}"
