#!/usr/bin/env bash
# The program folder end to end: a header text sent into the running
# program's channel opens the download offer with the derived name, and
# Enter downloads the file into the default folder, byte for byte.
set -euo pipefail
APP_DIR=$1
source "$(dirname "$0")/lib.sh"
app_begin

# The media file and a server for it.
mkdir -p "$T/www/dailymotion"
head -c 1500000 /dev/urandom > "$T/www/dailymotion/clip.flv"
port=$(free_port)
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$T/www" >/dev/null 2>&1 &
pids+=($!)

app_copy_program "$APP_DIR"

start_group "$PROG/strimble"
p=$!
wait_for_window '^Tarnwick Strimble$' >/dev/null || fail "no main window"
wait_for_channel $p
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

send_text "$(channel_of $p)" "GET /dailymotion/clip.flv HTTP/1.1\r\nHost: 127.0.0.1:$port\r\nUser-Agent: test\r\n\r\n"

win=$(wait_for_window '^Creat New Download$') || fail "no download offer"
echo "ok: offer shown"
xdotool windowfocus --sync "$win"
xdotool key Return

out="$HOME/Downloads/0_clip.flv"
for _ in $(seq 200); do
  [ -f "$out" ] && [ "$(stat -c %s "$out")" -eq 1500000 ] && break
  sleep 0.1
done
[ -f "$out" ] || { ls -la "$HOME/Downloads" || true; fail "no file $out"; }
cmp -s "$out" "$T/www/dailymotion/clip.flv" || fail "downloaded file differs"
echo "ok: downloaded byte for byte"
echo "1 passed, 0 failed"
