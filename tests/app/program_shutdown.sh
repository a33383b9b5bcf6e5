#!/usr/bin/env bash
# Leaving the program folder's program with a download running: the exit
# prompt, No keeps everything going, Yes ends the program and everything it
# started (capture helper, converter, companion).
set -euo pipefail
APP_DIR=$1
source "$(dirname "$0")/lib.sh"
app_begin

# A server that sends 3 MB slowly, so the download is still running.
slow_server slow.flv=3000000

app_copy_program "$APP_DIR"
sed -i 's/^Close to system tray=1/Close to system tray=0/' "$PROG/setting.ini"

start_group "$PROG/strimble"
p=$!
main=$(wait_for_window '^Tarnwick Strimble$') || fail "no main window"
wait_for_channel $p
for _ in $(seq 100); do curl -s -o /dev/null -r 0-0 "http://127.0.0.1:$port/x" && break; sleep 0.1; done
sleep 2.5 # the monitor switches the capture on two seconds after start

# Past a few percent the row shows its percentage, which the prompt counts.
start_slow_download $p
echo "ok: download running"

exit_click() {
  eval "$(xdotool getwindowgeometry --shell "$main")"
  xdotool mousemove $((X + 789)) $((Y + 10)) click 1
}
prompt_window() {
  for _ in $(seq 100); do
    for w in $(xdotool search --onlyvisible --pid "$p" 2>/dev/null); do
      [ "$w" = "$main" ] && continue
      name=$(xdotool getwindowname "$w" 2>/dev/null || true)
      [ "$name" = "Tarnwick Strimble" ] && continue
      echo "$w"; return 0
    done
    sleep 0.1
  done
  return 1
}

exit_click
box=$(prompt_window) || fail "no exit prompt"
xdotool windowfocus --sync "$box"
xdotool key Escape
sleep 1
kill -0 $p 2>/dev/null || fail "No ended the program"
s1=$(stat -c %s "$out"); sleep 1; s2=$(stat -c %s "$out")
[ "$s2" -gt "$s1" ] || fail "download stopped after No"
echo "ok: No keeps the program and the download"

exit_click
box=$(prompt_window) || fail "no exit prompt the second time"
xdotool windowfocus --sync "$box"
xdotool key Return
timeout 20 tail --pid=$p -f /dev/null || fail "Yes did not end the program"
for _ in $(seq 100); do
  pgrep -f "^$PROG/" >/dev/null || break
  sleep 0.1
done
if pgrep -fa "^$PROG/"; then fail "processes left behind"; fi
echo "ok: Yes ends the program and leaves nothing behind"
echo "1 passed, 0 failed"
