#!/usr/bin/env bash
# Shared by run.sh and test.sh: install what is missing, then build.
set -euo pipefail

PACKAGES=(cmake ninja-build g++ qt6-base-dev libpcap-dev ffmpeg libavcodec-extra
          xvfb xauth xdotool jwm imagemagick fonts-dejavu-core libcap2-bin curl python3
          chromium iproute2 util-linux openssl)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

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
