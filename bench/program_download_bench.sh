#!/usr/bin/env bash
# The program folder under Xvfb, fed through its message channel, against a
# private nginx on 127.0.0.1: (1) a 1 GiB download from Enter in the offer
# window to the complete file under its final name, against curl on the same
# file; (2) 200 MiB at 10 MB/s per connection, against aria2c -x8 -s8 and
# curl; (3) resident memory growth for a 2 GiB download over eight
# connections that nginx limits to 50 MB/s each; (4) a flood of 10,000 header
# texts a second for 10 s: the longest time the main window took to answer
# a window manager's ping sent every 50 ms, memory growth, and the offer
# windows left open. One line per figure.
# usage: program_download_bench.sh program-folder
set -euo pipefail
APP_DIR=$1
here=$(cd "$(dirname "$0")" && pwd)
for tool in nginx curl aria2c xdotool Xvfb; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing (apt-get install nginx-light curl aria2 xdotool xvfb)" >&2; exit 2; }
done
source "$here/../tests/app/lib.sh"
app_begin
app_copy_program "$APP_DIR"

mkdir -p "$T/www" "$T/logs" "$T/curl"
# Random content for the race with curl; the throttled file may be sparse.
head -c 1G /dev/urandom > "$T/www/fast1g.flv"
# Its own way to the disk must not load whichever download runs first.
sync
truncate -s 2G "$T/www/slow2g.flv"
source "$here/nginx_lib.sh"
nginx_start "$T" /dailymotion/fast1g.flv "$T/logs/access.log" <<CONF
location /dailymotion/slow/ { alias $T/www/; limit_rate 50m; }
location /dailymotion/ten/ { alias $T/www/; limit_rate 10m; }
location /dailymotion/ { alias $T/www/; }
CONF
pids+=("$nginx_pid")
port=$nginx_port

"$PROG/strimble" & p=$!
pids+=($p)
main_win=$(wait_for_window '^Tarnwick Strimble$' 30) || fail "no main window"
wait_for_channel $p
sleep 2

# Shell built-ins only, without a process per call: whatever the waiting
# costs is taken from the program's share of the two cores, not curl's.
# statm is one line: a single read, where reading status line by line can
# tear a line and miss VmRSS.
page_kb=$(($(getconf PAGESIZE) / 1024))
read_rss() { local _s res _r; read -r _s res _r < "/proc/$p/statm" || fail "the program ended"; rss_kb=$((res * page_kb)); }
rss() { read_rss; echo "$rss_kb"; }
mkfifo "$T/tick"; exec 9<>"$T/tick"
pause() { read -r -t "$1" -u 9 _ || true; }
now() { date +%s%N; }
# On a virtual machine the host takes back memory a while after the guest
# freed it, and writing 1 GiB into such memory took 2 s here against 0.25 s
# into memory freed a moment ago; the kernel may also page out a file that
# was not read for a while. Whichever ran right after the other would win by
# that alone, so before each timed run the served file is read and the
# same amount is written to a scratch file and removed.
warm() { cat "$1" > /dev/null; head -c "$(stat -c %s "$1")" /dev/zero > "$T/scratch"; rm -f "$T/scratch"; }

# Offers a path through the channel, waits for its window and presses Enter;
# pressed_at is the moment of the key press in nanoseconds; $2 is the
# served file to warm before it, if any.
offer_enter() {
  send_text "$(channel_of $p)" "GET /dailymotion/$1 HTTP/1.1\r\nHost: 127.0.0.1:$port\r\nUser-Agent: bench\r\n\r\n"
  local win
  win=$(wait_for_window '^Creat New Download$') || fail "no offer for $1"
  xdotool windowfocus --sync "$win"
  if [ -n "${2:-}" ]; then warm "$2"; fi
  pressed_at=$(now)
  xdotool key Return
}

# Waits until the final name (not the .part) of $1 appears, sampling the
# resident memory into peak; done_at is the moment in nanoseconds. The final
# name appears only by the rename of a complete file; its size is checked
# after the clock stops.
peak=0
wait_complete() {
  local name=$1 size=$2 f i
  peak=0
  for ((i = 0; i < 60000; i++)); do
    read_rss; [ "$rss_kb" -gt "$peak" ] && peak=$rss_kb
    for f in "$HOME/Downloads/"*"$name"; do
      if [ -f "$f" ]; then
        done_at=$(now)
        [ "$(stat -c %s "$f")" -eq "$size" ] || fail "$name completed with $(stat -c %s "$f") bytes, not $size"
        return 0
      fi
    done
    pause 0.01
  done
  fail "$name did not complete"
}

# 1. The whole program path against curl on a fast loopback, five rounds,
# and the median ratio. The two take turns at going first, so that neither
# profits from its place in the round. Each round has a file of its own: the
# same file under a second name would not be offered again. The program
# flushes its file to the disk before the final name appears; curl's copy is
# removed before the kernel ever writes it, so a second ratio counts curl's
# time up to its own file flushed as well, like for like.
size=$(stat -c %s "$T/www/fast1g.flv")
ratios=()
flushed=()
program_turn() {
  offer_enter "round$round.flv" "$T/www/round$round.flv"; t0=$pressed_at
  wait_complete "round$round.flv" "$size"; t1=$done_at
  cmp -s "$T/www/round$round.flv" "$HOME/Downloads/"*"round$round.flv" || fail "the program's copy differs"
  rm -f "$HOME/Downloads/"*"round$round.flv"
}
curl_turn() {
  warm "$T/www/round$round.flv"
  c0=$(now)
  curl -s -o "$T/curl/round.flv" "http://127.0.0.1:$port/dailymotion/round$round.flv"
  c1=$(now)
  sync -d "$T/curl/round.flv"
  c2=$(now)
  rm -f "$T/curl/round.flv"
}
rounds=5
for ((round = 1; round <= rounds; round++)); do
  if [ "$round" = 1 ]; then
    mv "$T/www/fast1g.flv" "$T/www/round1.flv"
  else
    head -c 1G /dev/urandom > "$T/www/round$round.flv"
    sync
  fi
  if ((round % 2)); then program_turn; curl_turn; else curl_turn; program_turn; fi
  rm -f "$T/www/round$round.flv"
  ratio=$(awk -v p=$((t1 - t0)) -v c=$((c1 - c0)) 'BEGIN { printf "%.2f", c / p }')
  ratios+=("$ratio")
  flushed+=("$(awk -v p=$((t1 - t0)) -v c=$((c2 - c0)) 'BEGIN { printf "%.2f", c / p }')")
  awk -v p=$((t1 - t0)) -v c=$((c1 - c0)) -v f=$((c2 - c0)) -v b="$size" -v r="$round" -v q="$ratio" 'BEGIN {
    printf "1 GiB, loopback, Enter to complete file, round %d: program %.2f s (%.0f MB/s), curl %.2f s (%.0f MB/s), ratio program/curl speed %s; curl with its file flushed %.2f s, ratio %.2f\n",
      r, p / 1e9, b / p * 1e3, c / 1e9, b / c * 1e3, q, f / 1e9, f / p }'
  sleep 1
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
echo "1 GiB, loopback: median ratio program/curl speed $(median "${ratios[@]}") (goal >= 1.0); against curl with its file flushed $(median "${flushed[@]}")"

[ -n "${RACE_ONLY:-}" ] && exit 0
# 2. The program from Enter against aria2c -x8 -s8 on 200 MiB that nginx
# sends at 10 MB/s per connection, five rounds taking turns at going first,
# and curl once. nginx counts its rate in whole seconds, so where in a second
# a download starts moves its time by up to a few tenths: a single round says
# little; the median and the ratio of the summed times say more. Each
# round's file is a byte longer than the last: the program offers one size
# only once within 5 s.
sleep 1
ten_ratios=()
sum_p=0
sum_a=0
ten_program() {
  offer_enter "ten/t200m$round.flv"; t0=$pressed_at
  wait_complete "t200m$round.flv" "$size"; t1=$done_at
  rm -f "$HOME/Downloads/"*"t200m$round.flv"
}
ten_aria() {
  a0=$(now)
  aria2c -q -x8 -s8 -k1M --allow-overwrite=true --file-allocation=none -d "$T/curl" -o aria.flv \
    "http://127.0.0.1:$port/dailymotion/ten/t200m$round.flv"
  a1=$(now)
  [ "$(stat -c %s "$T/curl/aria.flv")" -eq "$size" ] || fail "aria2c's copy is incomplete"
  rm -f "$T/curl/aria.flv"
}
for ((round = 1; round <= 5; round++)); do
  size=$((200 * 1024 * 1024 + round))
  truncate -s "$size" "$T/www/t200m$round.flv"
  if ((round % 2)); then ten_program; ten_aria; else ten_aria; ten_program; fi
  ten_ratios+=("$(awk -v p=$((t1 - t0)) -v a=$((a1 - a0)) 'BEGIN { printf "%.2f", a / p }')")
  sum_p=$((sum_p + t1 - t0))
  sum_a=$((sum_a + a1 - a0))
  awk -v p=$((t1 - t0)) -v a=$((a1 - a0)) -v r="$round" -v q="${ten_ratios[-1]}" 'BEGIN {
    printf "200 MiB, 10 MB/s per connection, round %d: program from Enter %.2f s, aria2c -x8 -s8 %.2f s, ratio program/aria2c speed %s\n",
      r, p / 1e9, a / 1e9, q }'
  sleep 1
done
c0=$(now)
curl -s -o "$T/curl/ten.flv" "http://127.0.0.1:$port/dailymotion/ten/t200m5.flv"
c1=$(now)
rm -f "$T/curl/ten.flv"
echo "200 MiB, 10 MB/s per connection: median ratio program/aria2c speed $(median "${ten_ratios[@]}"), over all rounds $(awk -v p=$sum_p -v a=$sum_a 'BEGIN { printf "%.2f", a / p }') (goal >= 1.0); curl $(awk -v c=$((c1 - c0)) 'BEGIN { printf "%.2f", c / 1e9 }') s"

# 3. Memory for a large download over eight limited connections.
sleep 1
idle=$(rss)
size=$(stat -c %s "$T/www/slow2g.flv")
offer_enter slow/slow2g.flv; t0=$pressed_at
wait_complete slow2g.flv "$size"; t1=$done_at
conns=$(grep -c 'slow2g.flv' "$T/logs/access.log" || true)
echo "2 GiB, requests $conns, at most 50 MB/s each: $(awk -v n=$((t1 - t0)) 'BEGIN { printf "%.1f", n / 1e9 }') s, peak resident $((peak / 1024)) MiB, growth $(((peak - idle) / 1024)) MiB (goal < 64)"
rm -f "$HOME/Downloads/"*slow2g.flv

# 4. A flood of texts for a port nobody listens on, while the main window is pinged.
sleep 1
idle=$(rss)
closed=$(free_port)
python3 "$here/wm_ping.py" "$main_win" 50 10 > "$T/ping" &
ping_pid=$!
python3 - "$(channel_of $p)" "$closed" > "$T/flood" <<'PY'
import socket, struct, sys, time
path, port = sys.argv[1], sys.argv[2]
sent = 0
start = time.monotonic()
# 100 texts every 10 ms, one connection per batch as a helper would send them.
for tick in range(1000):
    batch = b""
    for _ in range(100):
        text = b"GET /dailymotion/%d.flv HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n\r\n" % (sent, port.encode())
        batch += struct.pack("<I", len(text)) + text
        sent += 1
    try:
        s = socket.socket(socket.AF_UNIX)
        s.connect(path)
        s.sendall(batch)
        s.close()
    except OSError as e:
        print("texts=%d refused after %.2f s: %s" % (sent, time.monotonic() - start, e))
        sys.exit(0)
    delay = start + (tick + 1) * 0.01 - time.monotonic()
    if delay > 0:
        time.sleep(delay)
print("texts=%d seconds=%.2f" % (sent, time.monotonic() - start))
PY
wait "$ping_pid" || true
kill -0 "$p" 2>/dev/null || fail "the program ended during the flood"
peak_flood=$(rss)
echo "flood: $(cat "$T/flood"); main window ping every 50 ms: $(cat "$T/ping") (goal longest < 250)"
sleep 2
kill -0 "$p" 2>/dev/null || fail "the program ended within 2 s after the flood"
after=$(rss)
open=$({ xdotool search --onlyvisible --name "Creat New Download" 2>/dev/null || true; } | wc -l)
echo "flood: resident growth $(((peak_flood - idle) / 1024)) MiB at its end, $(((after - idle) / 1024)) MiB 2 s later (goal < 50); offer windows open: $open (goal <= 3)"
