#!/bin/sh
# The stream engine against ffmpeg on one HLS stream: a private nginx on
# 127.0.0.1 lets each connection have a limited rate, the stream has 60
# segments, and both download it in one run. nginx lets every request have
# one second's worth at once and counts in whole seconds, so the rate is far
# below a segment's size (and half of it): otherwise the throttle hardly
# bites and the figures measure nginx's allowance, not the engines.
# Then the memory growth of the engine for a ~2 GB stream (one segment listed 1000+ times).
# Needs nginx (nginx-light), ffmpeg and curl; prints one line per figure.
# usage: stream_bench.sh path/to/bench_stream [limit_rate, default 100k] [large segments, default 1024]
# STREAM_BENCH_LARGE_ONLY=1 runs the large stream only.
set -eu
bench=$1
rate=${2:-100k}
copies=${3:-1024}

for tool in nginx ffmpeg curl; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing (apt-get install nginx-light ffmpeg curl)" >&2; exit 2; }
done

. "$(dirname "$0")/nginx_lib.sh"
nginx_workdir

mkdir -p "$work/www/hls" "$work/www/big" "$work/out" "$work/logs"
# 120 s at a constant 3 Mbit/s, 2-second segments: 60 of about 750 kB.
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=25:duration=120 -f lavfi -i sine=duration=120 \
    -c:v libx264 -preset ultrafast -g 50 -b:v 3M -minrate 3M -maxrate 3M -bufsize 1M -x264-params nal-hrd=cbr \
    -c:a aac -f hls -hls_time 2 -hls_playlist_type vod -hls_segment_filename "$work/www/hls/s%d.ts" "$work/www/hls/index.m3u8"
segments=$(grep -c '^s[0-9]*\.ts$' "$work/www/hls/index.m3u8")

# A ~2 GB stream: one 4-second segment of about 2 MB, copied $copies times
# with its time stamps moved on each time, as a real stream's would be.
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=25:duration=4 -f lavfi -i sine=duration=4 \
    -c:v libx264 -preset ultrafast -g 100 -b:v 4M -minrate 4M -maxrate 4M -bufsize 1M -x264-params nal-hrd=cbr \
    -c:a aac -f mpegts "$work/one.ts"
seq 0 $((copies - 1)) | xargs -P 2 -I{} sh -c \
    'ffmpeg -nostdin -v error -i "$1/one.ts" -c copy -output_ts_offset $(($2 * 4)) -f mpegts "$1/www/big/s$2.ts"' _ "$work" {}
{
    echo '#EXTM3U'; echo '#EXT-X-TARGETDURATION:4'; echo '#EXT-X-PLAYLIST-TYPE:VOD'
    i=0
    while [ "$i" -lt "$copies" ]; do echo '#EXTINF:4.0,'; echo "s$i.ts"; i=$((i + 1)); done
    echo '#EXT-X-ENDLIST'
} > "$work/www/big/index.m3u8"

nginx_start "$work" /big/index.m3u8 <<CONF
location /hls/ { limit_rate $rate; }
location /big/ { }
CONF
port=$nginx_port

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
url="http://127.0.0.1:$port/hls/index.m3u8"
if [ "${STREAM_BENCH_LARGE_ONLY:-0}" != 1 ]; then
echo "stream: $segments segments, $(du -sk "$work/www/hls" | cut -f1) kB, nginx limit_rate $rate per connection"
echo "one segment by curl: $(curl -s -o /dev/null -w "%{size_download} bytes in %{time_total} s" "http://127.0.0.1:$port/hls/s0.ts")"

"$bench" "$url" "$work/out/engine.mp4" 4 > "$work/engine.txt" || { cat "$work/engine.txt" >&2; exit 1; }
engine_s=$(sed -n 's/^seconds=//p' "$work/engine.txt")
echo "engine, 4 segments at once (each in two halves, nginx takes ranges): $engine_s s"

t0=$(now)
ffmpeg -nostdin -v error -y -i "$url" -c copy "$work/out/ffmpeg.mp4"
ffmpeg_s=$(seconds "$t0" "$(now)")
echo "ffmpeg -c copy: $ffmpeg_s s"
echo "ratio ffmpeg/engine: $(awk -v a="$ffmpeg_s" -v b="$engine_s" 'BEGIN { printf "%.2f", a / b }') (goal >= 3)"
# ffmpeg's HLS reader opens the next segment while it reads one (two
# connections); its one-connection figure is printed for reference
# (STREAM_BENCH_SKIP_SINGLE=1 leaves it out: it takes minutes).
results="engine ffmpeg"
if [ "${STREAM_BENCH_SKIP_SINGLE:-0}" != 1 ]; then
results="$results single"
t0=$(now)
ffmpeg -nostdin -v error -y -http_multiple 0 -i "$url" -c copy "$work/out/single.mp4"
single_s=$(seconds "$t0" "$(now)")
echo "ffmpeg -http_multiple 0 -c copy: $single_s s, ratio $(awk -v a="$single_s" -v b="$engine_s" 'BEGIN { printf "%.2f", a / b }')"
fi
if command -v yt-dlp >/dev/null 2>&1; then
    t0=$(now)
    yt-dlp -q --no-warnings --no-progress -N 4 --hls-prefer-native -o "$work/out/ytdlp.%(ext)s" "$url"
    ytdlp_s=$(seconds "$t0" "$(now)")
    for f in "$work/out"/ytdlp.*; do [ "$f" = "$work/out/ytdlp.mp4" ] || mv "$f" "$work/out/ytdlp.mp4"; done
    echo "yt-dlp -N 4: $ytdlp_s s, ratio yt-dlp/engine $(awk -v a="$ytdlp_s" -v b="$engine_s" 'BEGIN { printf "%.2f", a / b }') (goal >= 2)"
    results="$results ytdlp"
else
    echo "yt-dlp is missing (apt-get install yt-dlp): no race against it"
fi
for f in $results; do
    d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/out/$f.mp4")
    echo "$f result: $d s of media"
done
rm -f "$work/out/engine.mp4" "$work/out/ffmpeg.mp4" "$work/out/single.mp4" "$work/out/ytdlp.mp4"
fi

big="http://127.0.0.1:$port/big/index.m3u8"
echo "large stream: $copies segments, $(du -sm "$work/www/big" | cut -f1) MB, no rate limit"
# Warm the page cache for both: the first reader would pay the disk.
cat "$work/www/big"/*.ts > /dev/null
"$bench" "$big" "$work/out/big.mp4" 4 > "$work/big.txt" || true
big_s=$(sed -n 's/^seconds=//p' "$work/big.txt")
echo "engine, large stream (request to final file): $big_s s, peak RSS growth $(sed -n 's/^rss_growth_kb=//p' "$work/big.txt") kB, result: $(sed -n 's/^result=//p' "$work/big.txt")"
rm -f "$work/out/big.mp4"
t0=$(now)
ffmpeg -nostdin -v error -y -i "$big" -c copy "$work/out/bigff.mp4"
bigff_s=$(seconds "$t0" "$(now)")
echo "ffmpeg -c copy, large stream: $bigff_s s"
echo "ratio ffmpeg/engine, large stream: $(awk -v a="$bigff_s" -v b="$big_s" 'BEGIN { printf "%.2f", a / b }') (goal >= 1.0)"
