#!/usr/bin/env bash
# A user's CMake project built with find_package(MerovanCoInstaller) from the staged install:
# it links the imported target, embeds the installed sample schema with merovan_embed_resource
# and decodes a reply with it. A request for the next major version is refused.
# find_package_consumer_test.sh <staging root> <prefix> <cmake> <c++ compiler> <compile flags>
#                               <link flags> <version>
set -euo pipefail
root="$1" prefix="$2" cmake="$3" cxx="$4" cxxflags="$5" ldflags="$6" version="$7"
here="$(cd "$(dirname "$0")" && pwd)"
. "${here}/checks.sh"
work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT

configure() {
  "${cmake}" -S "${here}/consumer" -B "$1" -G Ninja -DCMAKE_PREFIX_PATH="${root}${prefix}" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
    -DCMAKE_CXX_COMPILER="${cxx}" -DCMAKE_CXX_FLAGS="${cxxflags}" \
    -DCMAKE_EXE_LINKER_FLAGS="${ldflags}" -DMEROVAN_VERSION="$2"
}

configure "${work}/build" "${version}" > "${work}/configure.log" ||
  fail "configure failed: $(cat "${work}/configure.log")"
"${cmake}" --build "${work}/build" > "${work}/build.log" ||
  fail "build failed: $(cat "${work}/build.log")"
mkdir "${work}/run"
(cd "${work}/run" && "${work}/build/consumer") > "${work}/out" 2>/dev/null ||
  fail "the program failed: $(cat "${work}/out")"
cat "${work}/out"
grep -qx 'built-in schema: yes' "${work}/out" || fail "the schema was not embedded"
grep -qx 'Version_Reply: controller "V3.10"' "${work}/out" || fail "the reply was not decoded"

next_major="$(( ${version%%.*} + 1 )).0"
if configure "${work}/next" "${next_major}" > "${work}/next.log" 2>&1; then
  fail "find_package accepted version ${next_major}"
fi
grep -q 'not compatible\|version' "${work}/next.log" || fail "$(cat "${work}/next.log")"
echo "consumer built and ran"
