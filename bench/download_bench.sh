#!/bin/sh
# Downloads one file from a local server with curl and with the engine, in
# turns, and prints the engine's throughput as a ratio to curl's and its
# peak resident memory.
# usage: download_bench.sh path/to/bench_download [size, default 1G] [rounds, default 2]
set -eu
bench=$1
size=${2:-1G}
rounds=${3:-2}
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Random content: a sparse file of zeros would flatter every reader.
head -c "$size" /dev/urandom > "$work/source.flv"
bytes=$(stat -c %s "$work/source.flv")

python3 -u "$here/serve_file.py" "$work/source.flv" > "$work/port" &
server_pid=$!
while [ ! -s "$work/port" ]; do sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")/source.flv"

best_curl=0
best_engine=0
peak=0
baseline=0
i=0
while [ "$i" -lt "$rounds" ]; do
    i=$((i + 1))
    curl_rate=$(curl -s -o "$work/curl.out" -w '%{speed_download}' "$url")
    curl_rate=${curl_rate%.*}
    rm -f "$work/curl.out"
    [ "$curl_rate" -gt "$best_curl" ] && best_curl=$curl_rate

    "$bench" "$url" "$work/engine.out" > "$work/engine.txt"
    cmp -s "$work/source.flv" "$work/engine.out" || { echo "engine's copy differs from the source" >&2; exit 1; }
    rm -f "$work/engine.out"
    rate=$(sed -n 's/^bytes_per_second=//p' "$work/engine.txt")
    [ "$rate" -gt "$best_engine" ] && best_engine=$rate
    p=$(sed -n 's/^peak_rss_kib=//p' "$work/engine.txt")
    [ "$p" -gt "$peak" ] && peak=$p && baseline=$(sed -n 's/^baseline_rss_kib=//p' "$work/engine.txt")
    echo "round $i: curl $((curl_rate / 1000000)) MB/s, engine $((rate / 1000000)) MB/s"
done

echo "file: $bytes bytes, best of $rounds rounds each"
echo "curl:   $((best_curl / 1000000)) MB/s"
echo "engine: $((best_engine / 1000000)) MB/s"
awk -v e="$best_engine" -v c="$best_curl" 'BEGIN { printf "ratio engine/curl: %.2f\n", e / c }'
echo "engine peak resident memory: $((peak / 1024)) MiB (at start $((baseline / 1024)) MiB, growth $(((peak - baseline) / 1024)) MiB)"
