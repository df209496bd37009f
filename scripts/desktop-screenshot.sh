#!/usr/bin/env bash
# Takes one screenshot of merovan-desktop-example's dialog on a virtual X display, for a person
# to look at: scripts/desktop-screenshot.sh [output.png] (default build/desktop-example.png).
# Installs Xvfb when it is missing and builds what it needs with the release preset. Not part of
# the test run.
set -euo pipefail
cd "$(dirname "$0")/.."

out="${1:-build/desktop-example.png}"
scripts/install-deps.sh
if ! command -v xvfb-run >/dev/null; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    xvfb xauth
fi

cmake --preset release -DVANTREL_AUTHORIZATION="${VANTREL_AUTHORIZATION:-tst4u7}" >/dev/null
cmake --build --preset release --target merovan-desktop-example

# A settings store of its own, so that no saved placement of an earlier run moves the dialog.
config="$(mktemp -d)"
trap 'rm -rf "${config}"' EXIT
mkdir -p "$(dirname "${out}")"
XDG_CONFIG_HOME="${config}" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1024x768x24" \
  build/release/tools/merovan-desktop-example/merovan-desktop-example --screenshot "${out}"
