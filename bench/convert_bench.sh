#!/bin/sh
# Wall time of one conversion through AVCCTL and the converter program
# against the very same ffmpeg command run directly, for the iPod MPEG-4 AVC
# preset on a 60 s source. A stand-in "ffmpeg" first on PATH records the
# arguments the converter passes and runs the real one.
# usage: convert_bench.sh path/to/bench_convert program-folder [rounds, default 2]
set -eu
bench=$1
app=${2%/}/
rounds=${3:-2}
preset="iPod MPEG-4 AVC Video (*.mp4)"
real=$(command -v ffmpeg)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/bin" "$work/out"

ffmpeg -v error -f lavfi -i "testsrc2=size=640x360:rate=30:duration=60" \
    -f lavfi -i "sine=frequency=440:duration=60" -c:v flv1 -b:v 1500k -c:a libmp3lame -b:a 128k \
    -shortest "$work/source.flv"
cat > "$work/bin/ffmpeg" <<SH
#!/bin/sh
printf '%s\n' "\$@" > "$work/args"
exec "$real" "\$@"
SH
chmod +x "$work/bin/ffmpeg"

now() { date +%s%N; }
best_ctl=0
best_direct=0
i=0
while [ "$i" -lt "$rounds" ]; do
    i=$((i + 1))
    rm -f "$work/out/"*
    t0=$(now)
    PATH="$work/bin:$PATH" "$bench" "$app" "$preset" "$work/source.flv" "$work/out/" > "$work/ctl.txt" 2>/dev/null
    t1=$(now)
    ctl=$(( (t1 - t0) / 1000000 ))
    # The same arguments, the output moved aside.
    out=$(tail -n 1 "$work/args")
    set --
    while IFS= read -r a; do
        [ "$a" = "$out" ] && a="$work/direct.mp4"
        set -- "$@" "$a"
    done < "$work/args"
    t0=$(now)
    "$real" -y "$@" > /dev/null 2>&1 < /dev/null
    t1=$(now)
    direct=$(( (t1 - t0) / 1000000 ))
    [ "$best_ctl" -eq 0 ] || [ "$ctl" -lt "$best_ctl" ] && best_ctl=$ctl
    [ "$best_direct" -eq 0 ] || [ "$direct" -lt "$best_direct" ] && best_direct=$direct
    echo "round $i: through AVCCTL $ctl ms, ffmpeg directly $direct ms"
done
echo "converter command: ffmpeg $(tr '\n' ' ' < "$work/args")"
echo "conversion, iPod MPEG-4 AVC, 60 s source, through AVCCTL + converter: $best_ctl ms"
echo "conversion, same ffmpeg command directly: $best_direct ms"
awk -v a="$best_ctl" -v b="$best_direct" 'BEGIN { printf "conversion overhead ratio (AVCCTL / ffmpeg): %.3f (%+d ms)\n", a / b, a - b }'
