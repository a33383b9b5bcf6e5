#!/usr/bin/env bash
# The program folder itself under Xvfb, fed through its message channel:
# start-up time to the visible main window, idle CPU over 10 s with the
# monitor on, and peak resident memory while it downloads a 2 GiB file and
# while 20 jobs run at once. One line per figure.
# usage: program_bench.sh program-folder
set -euo pipefail
APP_DIR=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/app/lib.sh"
app_begin
app_copy_program "$APP_DIR"
sed -i 's/^\(Max simultaneous jobs=\)[0-9]*/\120/' "$PROG/setting.ini"

# Sparse files: the figures are about the program, not the disk it reads from.
mkdir -p "$T/www"
truncate -s 2G "$T/www/big.flv"
for i in $(seq 1 20); do truncate -s $((100000000 + i * 4096)) "$T/www/job$i.flv"; done
python3 -u "$here/serve_file.py" "$T/www" > "$T/port" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$T/port" ] && break; sleep 0.1; done
port=$(cat "$T/port")

t0=$(date +%s%N)
"$PROG/strimble" & p=$!
pids+=($p)
for _ in $(seq 3000); do
  xdotool search --onlyvisible --name '^Tarnwick Strimble$' >/dev/null 2>&1 && break
  sleep 0.01
done
t1=$(date +%s%N)
echo "start-up to visible main window: $(( (t1 - t0) / 1000000 )) ms"
wait_for_channel $p
sleep 2

clk=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$p/stat"; }
rss() { awk '/^VmRSS/ {print $2}' "/proc/$p/status"; }
c0=$(cpu); sleep 10; c1=$(cpu)
awk -v d=$((c1 - c0)) -v h="$clk" 'BEGIN { printf "idle CPU over 10 s, monitor on: %.2f%% of one core (%d ticks)\n", d / h / 10 * 100, d }'
idle=$(rss)
echo "idle resident memory: $((idle / 1024)) MiB"

# Offers one file through the channel and confirms its download window.
offer() {
  send_text "$(channel_of $p)" "GET /dailymotion/$1 HTTP/1.1\r\nHost: 127.0.0.1:$port\r\nUser-Agent: bench\r\n\r\n"
  local win
  win=$(wait_for_window '^Creat New Download$') || fail "no offer for $1"
  xdotool windowfocus --sync "$win" && xdotool key Return
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name '^Creat New Download$' 2>/dev/null | grep -qx "$win" || return 0
    sleep 0.05
  done
}

# Samples the resident memory until n files of the downloads folder are complete.
peak=0
watch_until() {
  local n=$1 size_of=$2 done_count f s
  peak=0
  for _ in $(seq 6000); do
    s=$(rss); [ "$s" -gt "$peak" ] && peak=$s
    done_count=0
    for f in "$HOME/Downloads/"*.flv; do
      [ -f "$f" ] || continue
      [ "$(stat -c %s "$f")" -eq "$($size_of "$f")" ] && done_count=$((done_count + 1))
    done
    [ "$done_count" -ge "$n" ] && return 0
    sleep 0.1
  done
  fail "downloads did not complete"
}
served_size() { stat -c %s "$T/www/${1##*/0_}"; }

t0=$(date +%s%N)
offer big.flv
watch_until 1 served_size
t1=$(date +%s%N)
hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$p/status")
echo "2 GiB download: peak resident $((peak / 1024)) MiB, $(((peak - idle) / 1024)) MiB above idle (limit 64), high-water mark $((hwm / 1024)) MiB, $(( 2048 * 1000000000 / (t1 - t0) )) MiB/s"
rm -f "$HOME/Downloads/"*.flv
idle=$(rss)

for i in $(seq 1 20); do offer "job$i.flv"; done
watch_until 20 served_size
echo "20 jobs of 100 MB at once: peak resident $((peak / 1024)) MiB, $(((peak - idle) / 1024)) MiB above the resident memory before them"
rm -f "$HOME/Downloads/"*.flv
