#!/usr/bin/env bash
# The built program folder on a virtual display: the missing-file message,
# a good start with its main window, and a second start that ends silently.
set -euo pipefail
APP_DIR=$1
source "$(dirname "$0")/lib.sh"
app_begin

app_copy_program "$APP_DIR"

# 1. Without Core.dll: the message, then the end after OK.
mv "$PROG/Core.dll" "$PROG/Core.dll.away"
start_group "$PROG/strimble"
p=$!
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
start_group "$PROG/strimble"
p=$!
win=$(wait_for_window '^Tarnwick Strimble$') || fail "no main window"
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
