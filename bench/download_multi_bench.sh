#!/bin/sh
# Several connections against one: a private nginx on 127.0.0.1 that lets
# each connection have 10 MB/s, a random file, and the time the engine with
# eight connections, aria2c -x8 -s8 and curl take for it. Then the memory
# growth of the engine for a large file over eight unthrottled connections.
# Needs nginx (nginx-light) and aria2c; prints one line per figure.
# usage: download_multi_bench.sh path/to/bench_download [size, default 200M] [large size, default 2G]
set -eu
bench=$1
size=${2:-200M}
large=${3:-2G}

for tool in nginx aria2c curl; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing (apt-get install nginx-light aria2 curl)" >&2; exit 2; }
done

. "$(dirname "$0")/nginx_lib.sh"
nginx_workdir

mkdir -p "$work/www" "$work/out" "$work/logs"
head -c "$size" /dev/urandom > "$work/www/source.bin"
bytes=$(stat -c %s "$work/www/source.bin")

nginx_start "$work" /fast/source.bin <<CONF
location /slow/ { alias $work/www/; limit_rate 10m; }
location /fast/ { alias $work/www/; }
CONF
port=$nginx_port

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
check() { cmp -s "$work/www/source.bin" "$1" || { echo "$2: copy differs from the source" >&2; exit 1; }; rm -f "$1"; }

slow="http://127.0.0.1:$port/slow/source.bin"
echo "file: $bytes bytes, nginx limit_rate 10m per connection"

"$bench" "$slow" "$work/out/engine.bin" 8 > "$work/engine.txt"
check "$work/out/engine.bin" engine
echo "engine, 8 connections: $(sed -n 's/^seconds=//p' "$work/engine.txt") s ($(sed -n 's/^connections=//p' "$work/engine.txt") at once)"

"$bench" "$slow" "$work/out/single.bin" > "$work/single.txt"
check "$work/out/single.bin" single
echo "engine, 1 connection: $(sed -n 's/^seconds=//p' "$work/single.txt") s"

t0=$(now)
aria2c -q -x8 -s8 -k1M --allow-overwrite=true --file-allocation=none -d "$work/out" -o aria.bin "$slow"
t1=$(now)
check "$work/out/aria.bin" aria2c
echo "aria2c -x8 -s8: $(seconds "$t0" "$t1") s"

t0=$(now)
curl -s -o "$work/out/curl.bin" "$slow"
t1=$(now)
check "$work/out/curl.bin" curl
echo "curl: $(seconds "$t0" "$t1") s"

rm -f "$work/www/source.bin"
head -c "$large" /dev/urandom > "$work/www/large.bin"
"$bench" "http://127.0.0.1:$port/fast/large.bin" "$work/out/large.bin" 8 > "$work/large.txt"
cmp -s "$work/www/large.bin" "$work/out/large.bin" || { echo "large copy differs" >&2; exit 1; }
peak=$(sed -n 's/^peak_rss_kib=//p' "$work/large.txt")
base=$(sed -n 's/^baseline_rss_kib=//p' "$work/large.txt")
echo "engine, 8 connections, $(stat -c %s "$work/www/large.bin") bytes unthrottled: $(sed -n 's/^seconds=//p' "$work/large.txt") s ($(sed -n 's/^connections=//p' "$work/large.txt") at once), resident memory growth $(((peak - base) / 1024)) MiB (peak $((peak / 1024)) MiB)"
