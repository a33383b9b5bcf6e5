#!/usr/bin/env bash
# Shared by run.sh and test.sh: install what is missing (apt-get, as root or
# through sudo), then build. The first build takes several minutes.
#   scripts/setup.sh              what the program needs to build and run
#   scripts/setup.sh --tests      that, and the tools the tests and benchmarks use
#   scripts/setup.sh --no-capture-note   the program's set-up without the final note
#   scripts/setup.sh --capture-note <helper>   only the note, for that helper
set -euo pipefail

# Whether the browser monitor can capture through helper $1, and if not, how
# to let it.
capture_note() {
  local HELPER=$1 GRANTED HELPER_ABS
  [ -x "$HELPER" ] || return 0
  GRANTED=""
  command -v getcap >/dev/null 2>&1 && GRANTED=$(getcap "$HELPER" 2>/dev/null || true)
  HELPER_ABS=$(cd "$(dirname "$HELPER")" && pwd)/$(basename "$HELPER")
  if printf '%s' "$GRANTED" | grep -q cap_net_raw; then
    echo "Capture permission granted: $GRANTED"
  else
    echo "The browser monitor has no capture permission. Grant it with:"
    echo "  sudo chmod 0750 '$HELPER_ABS' && sudo setcap cap_net_raw+ep '$HELPER_ABS'"
    echo "(see README, 'Capturing without root'; needed again after every build or install)"
  fi
}

TESTS=0
NOTE=1
case "${1:-}" in
  --tests) TESTS=1 ;;
  --no-capture-note) NOTE=0 ;;
  --capture-note) capture_note "${2:?helper path}"; exit 0 ;;
  "") ;;
  *) echo "usage: $0 [--tests | --no-capture-note | --capture-note <helper>]" >&2; exit 2 ;;
esac

# The program: compiler, build tools, Qt, capture, TLS, the converter and the
# capability tool; a virtual display only when there is no display to use.
PACKAGES=(g++ cmake ninja-build qt6-base-dev qt6-svg-dev libpcap-dev libssl-dev
          ffmpeg libavcodec-extra libcap2-bin)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  PACKAGES+=(xvfb xauth)
fi
# The tests and benchmarks: a browser and a window manager on a virtual
# display, servers, the desktop-entry and AppStream validators, and clang
# with its runtime for the fuzz targets (libFuzzer), and a second stream
# downloader to race the engine against.
if [ "$TESTS" = 1 ]; then
  PACKAGES+=(xvfb xauth jwm xdotool chromium imagemagick fonts-dejavu-core curl python3
             iproute2 util-linux openssl nginx-light aria2 desktop-file-utils appstream dbus
             clang libclang-rt-14-dev yt-dlp)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing with apt-get (needs root or sudo): ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

# The players of the stream tests, pinned by their lock file; tests only.
if [ "$TESTS" = 1 ] && command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  npm ci --prefix "$(dirname "$0")/../tests/app/players" --no-audit --no-fund --ignore-scripts \
    || echo "note: the stream tests' players could not be installed; those tests will be skipped"
fi

echo "Building into build/ (the first build takes several minutes)..."
BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >/dev/null
cmake --build build -j"$(nproc)"

# The capture helper is the only part that may capture packets. Linking
# drops file capabilities, so grant it again after every build, when that
# is possible without asking; otherwise the monitor simply stays silent.
HELPER=build/app/strimble-capture
if [ -x "$HELPER" ] && command -v setcap >/dev/null 2>&1; then
  SETCAP_SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      SETCAP_SUDO="sudo -n"
    else
      SETCAP_SUDO="skip"
    fi
  fi
  if [ "$SETCAP_SUDO" != "skip" ]; then
    # Whoever may run it may capture: nobody but its owner and group.
    $SETCAP_SUDO chmod 0750 "$HELPER" 2>/dev/null || true
    $SETCAP_SUDO setcap cap_net_raw+ep "$HELPER" 2>/dev/null || true
  fi
fi

[ "$NOTE" = 0 ] || capture_note "$HELPER"
