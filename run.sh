#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
#   ./run.sh --install     builds, then installs into ~/.local (no root needed)
#   ./run.sh --uninstall   removes that install again
set -euo pipefail
cd "$(dirname "$0")"

case "${1:-}" in
  --install)
    scripts/setup.sh --no-capture-note
    prefix=$HOME/.local
    cmake --install build --prefix "$prefix"
    command -v update-desktop-database >/dev/null && update-desktop-database -q "$prefix/share/applications" || true
    command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -f -t "$prefix/share/icons/hicolor" || true
    echo "Installed into $prefix: start it as $prefix/bin/strimble or from the desktop menu."
    scripts/setup.sh --capture-note "$prefix/lib/strimble/strimble-capture"
    exit 0 ;;
  --uninstall)
    scripts/uninstall.sh "$HOME/.local"
    command -v update-desktop-database >/dev/null && update-desktop-database -q "$HOME/.local/share/applications" 2>/dev/null || true
    if [ -f "$HOME/.local/share/icons/hicolor/index.theme" ] || [ -f "$HOME/.local/share/icons/hicolor/icon-theme.cache" ]; then
      command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -f -t "$HOME/.local/share/icons/hicolor" 2>/dev/null || true
    fi
    exit 0 ;;
  "") ;;
  *) echo "usage: $0 [--install | --uninstall]" >&2; exit 2 ;;
esac

scripts/setup.sh

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  for n in $(seq 99 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  echo "No display found: starting the program on the virtual display :$n (Xvfb)."
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  trap 'kill $XVFB_PID 2>/dev/null' EXIT
  export DISPLAY=":$n"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  command -v jwm >/dev/null && { jwm >/dev/null 2>&1 & }
fi

exec_status=0
build/app/strimble || exec_status=$?
exit $exec_status
