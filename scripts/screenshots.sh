#!/usr/bin/env bash
# Takes the README's pictures of the main window under Xvfb: the job list with
# a download, a conversion and a finished job, and the guide view.
# Usage: scripts/screenshots.sh [output folder, default docs/]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-$ROOT/docs}
APP_DIR=$ROOT/build/app
source "$ROOT/tests/app/lib.sh"
APP_SCREEN=1024x700x24 app_begin
mkdir -p "$T/www/dailymotion"

head -c 2000000 /dev/urandom > "$T/www/dailymotion/talk.flv"
ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=25:duration=600 -f lavfi -i sine=duration=600 \
  -shortest -c:v mpeg4 -q:v 5 -c:a aac "$T/www/dailymotion/show.mp4"
port=$(free_port)
python3 "$ROOT/tests/app/slow_server.py" "$port" "$T/www" trip.flv=20000000 >/dev/null 2>&1 &
pids+=($!)

app_copy_program "$APP_DIR"
sed -i 's/^Max simultaneous jobs=1/Max simultaneous jobs=3/; s/^Delete the original file after conversion=1/Delete the original file after conversion=0/' "$PROG/setting.ini"
"$PROG/strimble" & p=$!
main=$(wait_for_window '^Tarnwick Strimble$')
wait_for_channel $p
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/dailymotion/talk.flv" && break; sleep 0.1; done

send() { send_text "$(channel_of $p)" "GET /dailymotion/$1 HTTP/1.1\r\nHost: 127.0.0.1:$port\r\n\r\n"; }
offer() { wait_for_window '^Creat New Download$'; }

send talk.flv
w=$(offer); xdotool windowfocus --sync "$w"; xdotool key Return
sleep 1
send show.mp4
w=$(offer)
# Six rows down from the original format: MOV - QuickTime, a slow one.
xdotool windowfocus --sync "$w"
eval "$(xdotool getwindowgeometry --shell "$w")"
xdotool mousemove $((X + 200)) $((Y + 43)) click 1
sleep 0.3
xdotool key Down Down Down Down Down Down
sleep 0.5
xdotool mousemove 1000 690
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$OUT/offer.png"
xdotool key Return
sleep 4
send trip.flv
w=$(offer); xdotool windowfocus --sync "$w"; xdotool key Return
sleep 3

eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove 1000 690
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$OUT/joblist.png"
xdotool mousemove $((X + 40)) $((Y + 55)) click 1
sleep 0.5
xdotool mousemove 1000 690
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$OUT/guide.png"
echo "pictures in $OUT"
