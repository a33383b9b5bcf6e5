#!/usr/bin/env bash
# The built program folder on a virtual display: the missing-file message,
# a good start with its main window, and a second start that ends silently.
set -euo pipefail
APP_DIR=$1
HERE=$(cd "$(dirname "$0")" && pwd)
T=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$T"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

export HOME=$T/home XDG_CONFIG_HOME=$T/config XDG_RUNTIME_DIR=$T/run
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

for n in $(seq 140 199); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
done
Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$n"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done 2>/dev/null || true
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done

PROG=$T/prog
mkdir -p "$PROG"
cp "$APP_DIR/strimble" "$APP_DIR/Core.dll" "$PROG/"
cp "$HERE/../../resources/setting.ini" "$PROG/setting.ini"

# 1. Without Core.dll: the message, then the end after OK.
mv "$PROG/Core.dll" "$PROG/Core.dll.away"
"$PROG/strimble" & p=$!
win=$(timeout 20 xdotool search --sync --onlyvisible --name '^Strimble$' | head -1) || fail "no message window"
xdotool search --onlyvisible --name '^Tarnwick Strimble$' >/dev/null 2>&1 && fail "main window shown"
xdotool windowfocus --sync "$win"
xdotool key Return
rc=0; timeout 10 tail --pid=$p -f /dev/null || fail "did not end after OK"
wait $p || rc=$?
[ "$rc" -eq 1 ] || fail "exit code $rc after the missing-file message"
echo "ok: missing Core.dll"

# 2. A good start: the main window at 800 x 570.
mv "$PROG/Core.dll.away" "$PROG/Core.dll"
"$PROG/strimble" & p=$!
pids+=($p)
win=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tarnwick Strimble$' | head -1) || fail "no main window"
geo=$(xdotool getwindowgeometry "$win" | awk '/Geometry/ {print $2}')
[ "$geo" = "800x570" ] || fail "main window is $geo"
grep -q "^RunDay=$(date +%m-%d-%Y)" "$PROG/setting.ini" || fail "RunDay not written"
grep -q "^RunDays=1" "$PROG/setting.ini" || fail "RunDays not written"
grep -q "^Max simultaneous jobs=1" "$PROG/setting.ini" || fail "other lines changed"
[ -d "$HOME/Downloads" ] || fail "download folder not created"
echo "ok: main window"

# 3. A second start ends at once and silently.
rc=0; timeout 15 "$PROG/strimble" || rc=$?
[ "$rc" -eq 0 ] || fail "second instance exit code $rc"
kill -0 $p || fail "first instance died"
echo "ok: second instance"
echo "1 passed, 0 failed"
