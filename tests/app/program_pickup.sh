#!/usr/bin/env bash
# Unfinished downloads after a restart of the program folder's program: a
# download stopped before Exit is offered again at the next start only with
# "Pick up unfinished downloads" on, and Start takes it up where it ended
# with a Range request, ending byte for byte as served.
set -euo pipefail
APP_DIR=$1
source "$(dirname "$0")/lib.sh"
app_begin

size=6000000
port=$(free_port)
python3 "$(dirname "$0")/slow_server.py" "$port" "$T/www" --ranges --log "$T/requests.log" slow.flv=$size >/dev/null 2>&1 &
pids+=($!)
python3 "$(dirname "$0")/slow_server.py" --content $size >"$T/expected"

# The desktop's file opener, standing in for a file manager.
mkdir -p "$T/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\n' "$T/opened.log" >"$T/bin/xdg-open"
chmod +x "$T/bin/xdg-open"
export PATH="$T/bin:$PATH"

app_copy_program "$APP_DIR"
sed -i 's/^Close to system tray=1/Close to system tray=0/' "$PROG/setting.ini"
# The shipped file has CRLF line ends.
sed -i 's/^\[Download\]\r$/[Download]\r\nConnections per download=1\r/' "$PROG/setting.ini"
pick_up() { # 0 or 1
  sed -i '/^Pick up unfinished downloads=/d' "$PROG/setting.ini"
  sed -i "s/^\[General\]\r\$/[General]\r\nPick up unfinished downloads=$1\r/" "$PROG/setting.ini"
  grep -q "^Pick up unfinished downloads=$1" "$PROG/setting.ini" || fail "could not set the option"
}

start_program() {
  start_group "$PROG/strimble"
  p=$!
  main=$(wait_for_window '^Tarnwick Strimble$') || fail "no main window"
  wait_for_channel $p
}
click() { # x y inside the main window
  eval "$(xdotool getwindowgeometry --shell "$main")"
  xdotool mousemove $((X + $1)) $((Y + $2)) click 1
}
# The first row of the job list; Enter runs its double-click command (Stop
# while it downloads, Start when it is stopped).
first_row_enter() {
  xdotool windowfocus --sync "$main"
  click 120 190
  xdotool key Return
}
# Exit with nothing running ends the program without a prompt.
exit_program() {
  click 789 10
  timeout 20 tail --pid=$p -f /dev/null || fail "Exit did not end the program (a job still running?)"
  end_group $p
}

pick_up 1
start_program
for _ in $(seq 100); do curl -s -o /dev/null -r 0-0 "http://127.0.0.1:$port/x" && break; sleep 0.1; done
sleep 2.5 # the monitor switches the capture on two seconds after start
start_slow_download $p
first_row_enter
exit_program
[ -f "$out" ] && [ -f "$out.map" ] || fail "the stopped download left no .part with its map"
grep -q '^url http://127.0.0.1' "$out.map" || fail "the map names no address"
[ ! -e "$HOME/Downloads/0_slow.flv" ] || fail "the download finished before it was stopped"
stopped=$(stat -c %s "$out")
echo "ok: download stopped at $stopped bytes, program ended"

# Off: the list starts empty (Location opens the download folder only then)
# and the .part stays as it was.
pick_up 0
start_program
click 765 120
for _ in $(seq 100); do [ -s "$T/opened.log" ] && break; sleep 0.1; done
grep -q "Downloads" "$T/opened.log" 2>/dev/null || fail "the list did not start empty with the option off"
exit_program
[ "$(stat -c %s "$out")" -eq "$stopped" ] || fail "the .part changed with the option off"
echo "ok: option off, the list starts empty"

pick_up 1
: >"$T/requests.log"
start_program
first_row_enter
final="$HOME/Downloads/0_slow.flv"
for _ in $(seq 600); do [ -f "$final" ] && break; sleep 0.1; done
[ -f "$final" ] || { cat "$T/requests.log"; fail "the picked-up download did not finish"; }
cmp -s "$final" "$T/expected" || fail "the finished file differs from the served one"
[ ! -e "$out" ] && [ ! -e "$out.map" ] || fail "the .part or its map stayed"
grep -Eq '^/dailymotion/slow.flv bytes=[1-9][0-9]*-' "$T/requests.log" || { cat "$T/requests.log"; fail "no Range request"; }
if grep -Eq '^/dailymotion/slow.flv (-|bytes=0-)' "$T/requests.log"; then
  cat "$T/requests.log"; fail "the download started over"
fi
echo "ok: picked up after the restart, resumed with a Range request, byte for byte"
exit_program
echo "1 passed, 0 failed"
