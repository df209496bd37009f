#!/usr/bin/env bash
# Installs the build tree into a staging root the way a user's install does (stripped), for the
# tests that look at the result: stage.sh <cmake> <build dir> <staging root> <prefix>
set -euo pipefail
cmake="$1" build="$2" root="$3" prefix="$4"
rm -rf "${root}"
DESTDIR="${root}" "${cmake}" --install "${build}" --prefix "${prefix}" --strip
