#!/usr/bin/env bash
# Media known by what the server says, end to end: headless Chromium with the
# unpacked extension plays pages from a local HTTPS server (HLS through
# hls.js, the same encrypted, DASH through dash.js, a file whose URL has no
# extension, a file given only with the page's Referer and cookie, and a
# site word of the user's own). Each page gives exactly one offer, and Enter
# saves one file that ffprobe reads whole, at the chosen (highest) quality,
# with sound and picture; a stream under its page's title, cleaned. Loopback
# only.
set -euo pipefail
APP_DIR=$1
SRC=$(cd "$(dirname "$0")/../.." && pwd)
PLAYERS=$SRC/tests/app/players/node_modules
source "$(dirname "$0")/lib.sh"
for tool in chromium openssl python3 xdotool Xvfb unshare curl ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
for f in hls.js/dist/hls.min.js dashjs/dist/modern/umd/dash.all.min.js; do
  [ -f "$PLAYERS/$f" ] || { echo "SKIP: no $f (scripts/setup.sh --tests installs the players)"; exit 77; }
done
# The program's trusted certificate comes through a mount namespace: root,
# or an unprivileged user namespace.
userns=()
[ "$(id -u)" -eq 0 ] || userns=(-r)
unshare "${userns[@]}" -m true 2>/dev/null || { echo "SKIP: no mount namespace"; exit 77; }
[ -x "$APP_DIR/strimble-nativehost" ] || fail "no strimble-nativehost in $APP_DIR"
app_begin

PROFILE=$XDG_CONFIG_HOME/chromium
mkdir -p "$PROFILE"
make_certificate

# The media: 12 s of H.264 and AAC (the advertising filter lets only what
# lasts over 10 s through), at 720p unless there are two qualities.
SECONDS_LONG=12
W=$T/www
mkdir -p "$W/players" "$W/dailymotion/hls" "$W/dailymotion/hlsaes" "$W/dailymotion/dash" "$W/dailymotion/guarded" \
  "$W/tarnwickvid"
cp "$PLAYERS/hls.js/dist/hls.min.js" "$PLAYERS/dashjs/dist/modern/umd/dash.all.min.js" "$W/players/"
SRCS=(-f lavfi -i "testsrc2=size=1280x720:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" -t "$SECONDS_LONG")
ENC=(-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0 -c:a aac -b:a 96k)
TWO=(-filter_complex "[0:v]split=2[a][b];[a]scale=426:240[lo];[b]null[hi]"
     -map "[lo]" -map "[hi]" -map 1:a -b:v:0 300k -b:v:1 2000k)
mk() { ffmpeg -nostdin -loglevel error -y "$@" || fail "ffmpeg could not make the media"; }
mk "${SRCS[@]}" "${ENC[@]}" -b:v 2000k -movflags +faststart "$T/clip.mp4"
cp "$T/clip.mp4" "$W/dailymotion/stream.bin"
cp "$T/clip.mp4" "$W/dailymotion/guarded/film.mp4"
cp "$T/clip.mp4" "$W/tarnwickvid/movie.mp4"
hls() {
  local dir=$1
  shift
  (cd "$dir" && mk "${SRCS[@]}" "${TWO[@]}" -map 1:a "${ENC[@]}" "$@" -f hls -hls_time 2 -hls_playlist_type vod \
    -hls_segment_filename 'v%v/seg%d.ts' -master_pl_name master.m3u8 -var_stream_map "v:0,a:0 v:1,a:1" 'v%v/index.m3u8')
}
hls "$W/dailymotion/hls"
openssl rand 16 > "$T/aes.key"
cp "$T/aes.key" "$W/dailymotion/hlsaes/key.bin"
printf '/dailymotion/hlsaes/key.bin\n%s\n%s\n' "$T/aes.key" "$(openssl rand -hex 16)" > "$T/keyinfo"
hls "$W/dailymotion/hlsaes" -hls_key_info_file "$T/keyinfo"
grep -q 'METHOD=AES-128' "$W/dailymotion/hlsaes/v1/index.m3u8" || fail "the encrypted stream is not encrypted"
(cd "$W/dailymotion/dash" && mk "${SRCS[@]}" "${TWO[@]}" "${ENC[@]}" -f dash -seg_duration 2 \
  -adaptation_sets "id=0,streams=v id=1,streams=a" manifest.mpd)

# Each page waits for the test's go-ahead before it plays: requests made
# before the extension's worker runs are never reported.
page() {
  local file=$1 scripts=$2 body=$3 title=${4:-media}
  cat > "$file" <<HTML
<!doctype html><title>$title</title><body>$scripts
<script>
(async function wait() {
  for (let i = 0;; i++) {
    try {
      const r = await fetch("/ready.txt?n=" + i, {cache: "no-store"});
      if (r.ok) break;
    } catch (e) {}
    await new Promise(f => setTimeout(f, 300));
  }
  const v = document.createElement("video");
  v.muted = true; v.autoplay = true;
  document.body.appendChild(v);
  $body
  v.play().catch(() => {});
})();
</script>
HTML
}
HLSJS='<script src="/players/hls.min.js"></script>'
DASHJS='<script src="/players/dash.all.min.js"></script>'
page "$W/dailymotion/hls/page.html" "$HLSJS" 'const h = new Hls(); h.loadSource("master.m3u8"); h.attachMedia(v);' \
  "Concert in the park"
page "$W/dailymotion/hlsaes/page.html" "$HLSJS" 'const h = new Hls(); h.loadSource("master.m3u8"); h.attachMedia(v);' \
  "Secret: recipes / 2"
page "$W/dailymotion/dash/page.html" "$DASHJS" 'dashjs.MediaPlayer().create().initialize(v, "manifest.mpd", true);' \
  "Mr. Bean vol. 2"
page "$W/dailymotion/plain.html" "" 'v.src = "stream?id=42";'
page "$W/dailymotion/guarded/page.html" "" 'document.cookie = "pass=opensesame; path=/"; v.src = "film.mp4";'
page "$W/tarnwickvid/page.html" "" 'v.src = "movie.mp4";'

https_server "$W" <<'PY'
import http.server, os, ssl, sys
port, root, cert, key, log = sys.argv[1:6]
class H(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".m3u8": "application/vnd.apple.mpegurl", ".mpd": "application/dash+xml",
                             ".ts": "video/mp2t", ".m4s": "video/iso.segment", ".mp4": "video/mp4"})
    def __init__(self, *a, **k):
        super().__init__(*a, directory=root, **k)
    def do_GET(self):
        with open(log, "a") as f:
            f.write("%s %s\n" % (self.path, "browser" if self.headers.get("Sec-Fetch-Mode") else "program"))
        path = self.path.split("?")[0]
        if path == "/dailymotion/stream":
            # Known only by its type: no extension anywhere in the URL.
            self.path = "/dailymotion/stream.bin"
        elif path == "/dailymotion/guarded/film.mp4":
            page = "https://127.0.0.1:%s/dailymotion/guarded/page.html" % port
            if self.headers.get("Referer") != page or "pass=opensesame" not in self.headers.get("Cookie", ""):
                self.send_error(403)
                return
        super().do_GET()
    def guess_type(self, path):
        return "video/mp4" if path.endswith("stream.bin") else super().guess_type(path)
    def log_message(self, *a):
        pass
PY
BASE=https://127.0.0.1:$port
[ "$(curl -s --cacert "$T/cert.pem" -o /dev/null -w '%{http_code} %{content_type}' "$BASE/dailymotion/stream?id=42")" \
  = "200 video/mp4" ] || fail "the server does not give the extensionless file"
[ "$(curl -s --cacert "$T/cert.pem" -o /dev/null -w '%{http_code}' "$BASE/dailymotion/guarded/film.mp4")" = 403 ] \
  || fail "the server gives the guarded file to anyone"

host_re=""

# Starts the program folder with site list $1, and the browser with the
# extension, and waits until both are ready.
start_both() {
  local sites=$1 manifest
  # A fresh browser profile and program folder: nothing from the page before.
  rm -rf "$T/prog" "$PROFILE"
  mkdir -p "$PROFILE"
  app_copy_program "$APP_DIR"
  cp "$APP_DIR/strimble-nativehost" "$PROG/"
  # The extension is the only source here: a capture helper would pass on
  # plain HTTP of whatever else runs on this machine's loopback as us.
  rm -f "$PROG/strimble-capture"
  if [ "$sites" != dailymotion ]; then
    sed -i "s/^\[Monitor\]\r\?$/&\nSites=$sites/" "$PROG/setting.ini"
    grep -q "^Sites=$sites" "$PROG/setting.ini" || fail "could not set the site list"
  fi
  start_trusting_ours "$PROG/strimble"
  prog_group=$!
  wait_for_window '^Tarnwick Strimble$' >/dev/null || fail "no main window"
  wait_for_channel "$prog_group"
  manifest=$PROFILE/NativeMessagingHosts/org.tarnwick.strimble.json
  for _ in $(seq 300); do grep -qs "\"$(realpath "$PROG")/strimble-nativehost\"" "$manifest" && break; sleep 0.1; done
  grep -qs "\"$(realpath "$PROG")/strimble-nativehost\"" "$manifest" || fail "the program registered no host"
  host_re="^$(realpath "$PROG")/strimble-nativehost"

  start_chromium
}

stop_both() {
  end_group "$browser_group"
  end_group "$prog_group"
  # Each ended group is waited for; the lists keep only what still runs.
  pgroups=()
}

offers() { xdotool search --onlyvisible --name '^Creat New Download$' 2>/dev/null | wc -l; }

# One page: $1 its name, $2 its path, $3 the expected video height, $4 the
# saved file's name if it is known beforehand.
run_case() {
  local name=$1 path=$2 height=$3 saved=${4:-} win out="" f probe duration
  rm -f "$W/ready.txt"
  : > "$T/requests.log"
  rm -rf "$HOME/Downloads"
  mkdir -p "$HOME/Downloads"
  curl -s -X PUT "http://127.0.0.1:$DPORT/json/new?$BASE$path" >/dev/null || fail "$name: could not open the page"
  # The page plays only once the worker has started the host for its polls.
  for _ in $(seq 600); do pgrep -f "$host_re" >/dev/null && break; sleep 0.1; done
  pgrep -f "$host_re" >/dev/null || fail "$name: the extension never started the host"
  echo ok > "$W/ready.txt"
  win=$(wait_for_window '^Creat New Download$' 90) || { tail -20 "$T/chromium.log"; fail "$name: no offer"; }
  # Whatever else the page fetches has had time to give a second offer.
  sleep 5
  [ "$(offers)" -eq 1 ] || { grep -v ready.txt "$T/requests.log"; fail "$name: $(offers) offers instead of one"; }
  xdotool windowfocus --sync "$win"
  xdotool key Return
  for _ in $(seq 1200); do
    out=""
    for f in "$HOME"/Downloads/*; do
      case $f in *.part | *.map | *'*') continue ;; esac
      [ -f "$f" ] && out="$out$f"$'\n'
    done
    [ -n "$out" ] && [ -z "$(ls "$HOME"/Downloads/*.part 2>/dev/null)" ] && break
    sleep 0.1
  done
  out=${out%$'\n'}
  [ -n "$out" ] || { ls -la "$HOME/Downloads" 2>&1 || true; fail "$name: nothing downloaded"; }
  [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "$name: more than one file: $out"
  [ -z "$saved" ] || [ "$(basename "$out")" = "$saved" ] || fail "$name: saved as $(basename "$out"), not $saved"
  # The file is renamed into place only when complete.
  probe=$(ffprobe -v error -show_entries format=duration:stream=codec_type,height -of compact=p=0:nk=0 "$out") \
    || fail "$name: ffprobe cannot read $(basename "$out")"
  duration=$(printf '%s\n' "$probe" | sed -n 's/^duration=//p')
  python3 -c "import sys; sys.exit(abs(float('$duration') - $SECONDS_LONG) > 0.5)" \
    || fail "$name: lasts $duration s, not $SECONDS_LONG s"
  printf '%s\n' "$probe" | grep -q "codec_type=video|height=$height" || fail "$name: no $height-line video: $probe"
  printf '%s\n' "$probe" | grep -q 'codec_type=audio' || fail "$name: no sound: $probe"
  [ "$(offers)" -le 1 ] || fail "$name: another offer during the download"
  echo "ok: $name: one offer, $(basename "$out"), $duration s, ${height}p with sound"
  # Closes the page, so that its player fetches nothing more.
  curl -s "http://127.0.0.1:$DPORT/json/list" | python3 -c '
import json, sys
for t in json.load(sys.stdin):
    if t.get("type") == "page" and t.get("url", "").startswith(sys.argv[1]):
        print(t["id"])' "$BASE" | while read -r id; do curl -s "http://127.0.0.1:$DPORT/json/close/$id" >/dev/null; done
}

passed=0
for c in "hls.js|/dailymotion/hls/page.html|720|Concert in the park.mp4" \
         "hls.js, AES-128|/dailymotion/hlsaes/page.html|720|Secret_ recipes _ 2.mp4" \
         "dash.js|/dailymotion/dash/page.html|720|Mr. Bean vol. 2.mp4" \
         "no extension in the URL|/dailymotion/plain.html|720" \
         "Referer and cookie|/dailymotion/guarded/page.html|720"; do
  IFS='|' read -r name path height saved <<<"$c"
  start_both dailymotion
  run_case "$name" "$path" "$height" "$saved"
  stop_both
  passed=$((passed + 1))
done
start_both tarnwickvid
run_case "own site word" /tarnwickvid/page.html 720
stop_both
passed=$((passed + 1))
echo "$passed passed, 0 failed"
