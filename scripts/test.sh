#!/usr/bin/env bash
# Builds and runs every test twice: once with the release preset (g++), then with the asan
# preset (clang, AddressSanitizer + UndefinedBehaviorSanitizer). After the release build's tests,
# runs the Python package's tests (pytest, Debian's python3) against that build. Then builds the
# thread-checked test folders (tests/CMakeLists.txt lists them) with the tsan preset (clang,
# ThreadSanitizer) and runs their tests. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# The tests build their own loopback copy of the mode-change client; this value is theirs.
auth="${VANTREL_AUTHORIZATION:-tst4u7}"
jobs="$(nproc)"

for preset in release asan tsan; do
  echo "=== ${preset}: configure and build"
  cmake --preset "${preset}" -DMEROVAN_WERROR=ON -DVANTREL_AUTHORIZATION="${auth}" >/dev/null
  if [ "${preset}" = tsan ]; then
    cmake --build --preset "${preset}" -j "${jobs}" --target thread_checked_tests
  else
    cmake --build --preset "${preset}" -j "${jobs}"
  fi
  echo "=== ${preset}: test"
  ctest --preset "${preset}" -j "${jobs}"
  if [ "${preset}" = release ]; then
    echo "=== release: Python package tests"
    [ -f build/release/python/merovan/__init__.py ] ||
      { echo "the Python package was not built (python3-dev or pybind11-dev missing?)" >&2; exit 1; }
    MEROVAN_BUILD_DIR=build/release PYTHONDONTWRITEBYTECODE=1 \
      /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
  fi
done
