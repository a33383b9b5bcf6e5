#!/usr/bin/env bash
# Media known by what the server says, end to end: headless Chromium with the
# unpacked extension plays pages from a local HTTPS server (HLS through
# hls.js, the same encrypted, DASH through dash.js, a file whose URL has no
# extension, a file given only with the page's Referer and cookie, and a
# site word of the user's own), and streams as sites serve them: a master
# on a second host signed anew on every fetch whose signatures run out, a
# DASH stream of two periods, an HLS stream whose time stamps jump back at a
# discontinuity, a live HLS stream with a long window, a live DASH stream
# whose segments the clock picks, and subtitles with a language of their
# own. Each page gives exactly one offer, and Enter saves one file that
# ffprobe reads whole, at the chosen (highest) quality, with sound and
# picture, and that decodes without errors; a stream under its page's
# title, cleaned. A live recording, stopped, holds what was recorded from
# near the live edge.
# Loopback only.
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

# The same two qualities from a media host of their own (127.0.0.2), whose
# server signs them anew on every fetch of the master.
mkdir -p "$W/dailymotion/signed"
cp -r "$W/dailymotion/hls/master.m3u8" "$W/dailymotion/hls/v0" "$W/dailymotion/hls/v1" "$W/dailymotion/signed/"

# Two runs of $2 and $3 seconds in folders r1 and r2 of $1, each with a tone
# of its own and the output options after "--"; the options between $3 and
# "--" are the second run's alone.
two_runs() {
  local dir=$1 d1=$2 d2=$3 i
  shift 3
  local -a opts2=()
  while [ "$1" != -- ]; do opts2+=("$1"); shift; done
  shift
  for i in 1 2; do
    mkdir -p "$dir/r$i"
    local d=$d1 extra=()
    [ "$i" = 1 ] || { d=$d2; extra=("${opts2[@]}"); }
    (cd "$dir/r$i" && mk -f lavfi -i "testsrc2=size=1280x720:rate=25" -f lavfi -i "sine=frequency=$((300 * i)):sample_rate=44100" \
      -t "$d" "${TWO[@]}" "${ENC[@]}" "${extra[@]}" "$@")
  done
}
# Two DASH periods of 8 s and 6 s, each with its own BaseURL and duration.
PERIODS_LONG=14
two_runs "$W/dailymotion/periods" 8 6 -- -f dash -seg_duration 2 -adaptation_sets "id=0,streams=v id=1,streams=a" manifest.mpd
python3 - "$W/dailymotion/periods" <<'PY' || fail "could not join the periods"
import re, sys
d = sys.argv[1]
texts = [open("%s/r%d/manifest.mpd" % (d, i)).read() for i in (1, 2)]
head = re.search(r"(?s)^.*?<MPD\b.*?>", texts[0]).group(0)
head = re.sub(r'mediaPresentationDuration="[^"]*"', 'mediaPresentationDuration="PT14.0S"', head)
periods = []
for i, (t, secs) in enumerate(zip(texts, (8, 6))):
    inner = re.search(r"(?s)<Period\b[^>]*>(.*)</Period>", t).group(1)
    periods.append('<Period id="p%d" duration="PT%d.0S"><BaseURL>r%d/</BaseURL>%s</Period>' % (i, secs, i + 1, inner))
open(d + "/manifest.mpd", "w").write(head + "\n" + "\n".join(periods) + "\n</MPD>\n")
PY
# HLS of 8 s and 6 s joined at a discontinuity; the second run's time stamps
# start 3 s in, before the first run's end.
DISC_LONG=14
two_runs "$W/dailymotion/disc" 8 6 -output_ts_offset 3 -- -map 1:a -f hls -hls_time 2 -hls_playlist_type vod \
  -hls_segment_filename 'v%v/seg%d.ts' -master_pl_name master.m3u8 -var_stream_map "v:0,a:0 v:1,a:1" 'v%v/index.m3u8'
# The segments sit one folder below the playlists, as the program expects a
# stream's segments to: each variant's folder holds those of both runs.
python3 - "$W/dailymotion/disc" <<'PY' || fail "could not join the runs"
import os, re, shutil, sys
d = sys.argv[1]
for v in ("v0", "v1"):
    out = ["#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:2", "#EXT-X-MEDIA-SEQUENCE:0",
           "#EXT-X-PLAYLIST-TYPE:VOD"]
    for r in ("r1", "r2"):
        if r == "r2":
            out.append("#EXT-X-DISCONTINUITY")
        for inf, seg in re.findall(r"(#EXTINF:[^\n]*)\n([^#\n][^\n]*)", open("%s/%s/%s/index.m3u8" % (d, r, v)).read()):
            os.makedirs("%s/%s" % (d, v), exist_ok=True)
            shutil.copy("%s/%s/%s/%s" % (d, r, v, seg), "%s/%s/%s-%s" % (d, v, r, seg))
            out += [inf, "%s/%s-%s" % (v, r, seg)]
    out.append("#EXT-X-ENDLIST")
    open("%s/%s.m3u8" % (d, v), "w").write("\n".join(out) + "\n")
master = open(d + "/r1/master.m3u8").read()
open(d + "/master.m3u8", "w").write(re.sub(r"(?m)^(v[01])/index\.m3u8$", r"\1.m3u8", master))
PY
grep -q '^#EXT-X-DISCONTINUITY' "$W/dailymotion/disc/v1.m3u8" || fail "no discontinuity in the joined playlist"

# A live stream: 64 segments of 2 s made beforehand, of which the server
# lists a window of 30 that moves on with the clock, from the first fetch.
mkdir -p "$W/dailymotion/live"
(cd "$W/dailymotion/live" && mk -f lavfi -i "testsrc2=size=426x240:rate=25" -f lavfi -i "sine=frequency=660:sample_rate=44100" \
  -t 128 "${ENC[@]}" -b:v 300k -f hls -hls_time 2 -hls_playlist_type vod -hls_segment_filename 'seg%v_%d.ts' \
  -master_pl_name master.m3u8 -var_stream_map "v:0,a:0" 'all_%v.m3u8')
sed -i 's/^all_0\.m3u8$/index.m3u8/' "$W/dailymotion/live/master.m3u8"
grep -q '^index.m3u8$' "$W/dailymotion/live/master.m3u8" || fail "the live master names no index.m3u8"

# A live DASH stream as most sites serve one: segments of 2 s numbered from
# the availability start, which the server puts 40 s before its first
# manifest, so the wall clock picks the segments there are. Sound and
# picture in sets of their own.
mkdir -p "$W/dailymotion/livedash"
(cd "$W/dailymotion/livedash" && mk -f lavfi -i "testsrc2=size=426x240:rate=25" -f lavfi -i "sine=frequency=770:sample_rate=44100" \
  -t 120 "${ENC[@]}" -b:v 300k -f dash -seg_duration 2 -use_template 1 -use_timeline 0 \
  -adaptation_sets "id=0,streams=v id=1,streams=a" static.mpd)
grep -q 'duration="2000000".*\$Number%05d\$.*startNumber="1"' "$W/dailymotion/livedash/static.mpd" \
  || fail "the live DASH stream has no numbered template of 2 s segments"

# HLS with its sound as a German rendition of its own and WebVTT subtitles
# in German, the first cue at 1.5 s.
mkdir -p "$W/dailymotion/subs"
printf '1\n00:00:01,500 --> 00:00:02,500\nErster Satz\n\n2\n00:00:04,000 --> 00:00:06,000\nZweiter Satz\n' \
  > "$T/subs.srt"
(cd "$W/dailymotion/subs" && mk "${SRCS[@]}" -i "file:$T/subs.srt" -t "$SECONDS_LONG" -map 0:v -map 1:a -map 2:s "${ENC[@]}" -b:v 2000k \
  -c:s webvtt -f hls -hls_time 2 -hls_playlist_type vod -hls_subtitle_path 'sub%v.m3u8' \
  -var_stream_map "v:0,s:0,agroup:aud,sgroup:subs,language:deu a:0,agroup:aud,language:deu" \
  -master_pl_name master.m3u8 -hls_segment_filename 's%v_%d.ts' 's%v.m3u8')
grep -q 'TYPE=SUBTITLES' "$W/dailymotion/subs/master.m3u8" || fail "the subtitled master names no subtitles"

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
page "$W/dailymotion/signed.html" "$HLSJS" \
  'const h = new Hls(); h.loadSource("https://127.0.0.2:" + location.port + "/dailymotion/signed/master.m3u8"); h.attachMedia(v);'
page "$W/dailymotion/periods/page.html" "$DASHJS" 'dashjs.MediaPlayer().create().initialize(v, "manifest.mpd", true);'
page "$W/dailymotion/disc/page.html" "$HLSJS" 'const h = new Hls(); h.loadSource("master.m3u8"); h.attachMedia(v);'
page "$W/dailymotion/live/page.html" "$HLSJS" 'const h = new Hls(); h.loadSource("master.m3u8"); h.attachMedia(v);'
page "$W/dailymotion/livedash/page.html" "$DASHJS" 'dashjs.MediaPlayer().create().initialize(v, "manifest.mpd", true);'
page "$W/dailymotion/subs/page.html" "$HLSJS" 'const h = new Hls(); h.loadSource("master.m3u8"); h.attachMedia(v);'

SERVE_ALSO=127.0.0.2 https_server "$W" <<'PY'
import http.server, os, re, ssl, sys, threading, time, urllib.parse
port, root, cert, key, log = sys.argv[1:6]
M3U8 = "application/vnd.apple.mpegurl"
lock = threading.Lock()
# The signature of the newest master, and how many fetches it still allows.
sign = {"token": 0, "left": 0}
SIGNED_USES = 4
live = {"start": None}
live_durations = [float(x) for x in re.findall(r"#EXTINF:([0-9.]+)", open(root + "/dailymotion/live/all_0.m3u8").read())]
LIVE_WINDOW = 30
live_dash = {"start": None}
LIVE_DASH_BACK = 40

def signed_master(text, token):
    # Variant URLs carry the new token; every other master lists them in the
    # other order, so a variant is found again only by what it is.
    head, variants, inf = [], [], None
    for line in text.splitlines():
        if line.startswith("#EXT-X-STREAM-INF"):
            inf = line
        elif line and not line.startswith("#") and inf:
            variants.append((inf, line + "?token=%d" % token))
            inf = None
        elif line:
            head.append(line)
    if token % 2 == 0:
        variants.reverse()
    return "\n".join(head + [x for v in variants for x in v]) + "\n"

def live_playlist():
    with lock:
        if live["start"] is None:
            live["start"] = time.monotonic()
        grown = int((time.monotonic() - live["start"]) / 2)
    newest = min(LIVE_WINDOW - 1 + grown, len(live_durations) - 1)
    first = newest - LIVE_WINDOW + 1
    out = ["#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:2", "#EXT-X-MEDIA-SEQUENCE:%d" % first]
    for i in range(first, newest + 1):
        out += ["#EXTINF:%.6f," % live_durations[i], "seg0_%d.ts" % i]
    return "\n".join(out) + "\n"

def utc(t):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t)) + ".%03dZ" % (int(t * 1000) % 1000)

def live_mpd():
    # The made manifest, dynamic: its clock starts LIVE_DASH_BACK seconds
    # before the first fetch, and the page's player is told the time.
    with lock:
        if live_dash["start"] is None:
            live_dash["start"] = time.time() - LIVE_DASH_BACK
    now = time.time()
    text = open(root + "/dailymotion/livedash/static.mpd").read()
    text = re.sub(r'\s(mediaPresentationDuration|type)="[^"]*"', "", text)
    text = text.replace("<MPD ", '<MPD type="dynamic" availabilityStartTime="%s" publishTime="%s" '
                        'minimumUpdatePeriod="PT2S" timeShiftBufferDepth="PT%dS" '
                        % (utc(live_dash["start"]), utc(now), LIVE_DASH_BACK), 1)
    return text.replace("</MPD>", '<UTCTiming schemeIdUri="urn:mpeg:dash:utc:direct:2014" value="%s"/>\n</MPD>'
                        % utc(now))

class H(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".m3u8": "application/vnd.apple.mpegurl", ".mpd": "application/dash+xml",
                             ".ts": "video/mp2t", ".m4s": "video/iso.segment", ".mp4": "video/mp4"})
    def __init__(self, *a, **k):
        super().__init__(*a, directory=root, **k)
    def end_headers(self):
        # The media host serves the page of another origin.
        self.send_header("Access-Control-Allow-Origin", "*")
        super().end_headers()
    def send_text(self, text, ctype):
        body = text.encode()
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)
    def signed(self, path):
        token = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).get("token", [""])[0]
        with lock:
            if path.endswith("/master.m3u8"):
                sign["token"] += 1
                sign["left"] = SIGNED_USES
                text = signed_master(open(root + path).read(), sign["token"])
                allowed = True
            else:
                allowed = token == str(sign["token"]) and sign["left"] > 0
                if allowed:
                    sign["left"] -= 1
        if not allowed:
            self.send_error(403)
        elif path.endswith("/master.m3u8"):
            self.send_text(text, M3U8)
        elif path.endswith(".m3u8"):
            # Segment URLs are signed with their playlist's token.
            self.send_text(re.sub(r"(?m)^([^#\n].*)$", r"\1?token=" + token, open(root + path).read()), M3U8)
        else:
            self.path = path
            super().do_GET()
    def do_GET(self):
        who = "test" if self.headers.get("X-Test") else "browser" if self.headers.get("Sec-Fetch-Mode") else "program"
        with open(log, "a") as f:
            f.write("%s %s %s\n" % (self.path, who, self.headers.get("Host", "")))
        path = self.path.split("?")[0]
        if path.startswith("/dailymotion/signed/") and self.headers.get("Host", "").startswith("127.0.0.2:"):
            self.signed(path)
            return
        if path == "/dailymotion/live/index.m3u8":
            self.send_text(live_playlist(), M3U8)
            return
        if path == "/dailymotion/livedash/manifest.mpd":
            self.send_text(live_mpd(), "application/dash+xml")
            return
        ahead = re.match(r"/dailymotion/livedash/chunk-stream\d-(\d+)\.m4s$", path)
        if ahead and (live_dash["start"] is None or int(ahead.group(1)) * 2 > time.time() - live_dash["start"]):
            # Not made yet by the clock of the manifest.
            self.send_error(404)
            return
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

# Opens page $2 of case $1 and takes its one offer with Enter; accepted is
# when.
take_offer() {
  local name=$1 path=$2 win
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
  [ -z "${before_enter:-}" ] || "$before_enter"
  xdotool windowfocus --sync "$win"
  xdotool key Return
  accepted=$(date +%s.%N)
}

# Waits until the one file of case $1 is complete; sets out.
wait_saved() {
  local name=$1 f
  out=""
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
  [ -n "$out" ] || { ls -la "$HOME/Downloads" 2>&1 || true; grep -v ready.txt "$T/requests.log" | tail -20; fail "$name: nothing downloaded"; }
  [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "$name: more than one file: $out"
}

# The saved file of case $1 has video $2 lines high and sound, and decodes
# without a word from ffmpeg; sets duration.
check_media() {
  local name=$1 height=$2 probe errors lengths
  # The file is renamed into place only when complete.
  probe=$(ffprobe -v error -show_entries format=duration:stream=codec_type,height -of compact=p=0:nk=0 "$out") \
    || fail "$name: ffprobe cannot read $(basename "$out")"
  duration=$(printf '%s\n' "$probe" | sed -n 's/^duration=//p')
  # Picture and sound run the whole way: neither lost a part at a join.
  lengths=$(ffprobe -v error -show_entries stream=duration -of csv=p=0 "$out" | tr '\n' ' ')
  # shellcheck disable=SC2086
  python3 -c "import sys; d = [float(x) for x in sys.argv[2:]]; sys.exit(max(abs(x - float(sys.argv[1])) for x in d) > 0.5)" \
    "$duration" $lengths || fail "$name: its streams last $lengths s, the file $duration s"
  printf '%s\n' "$probe" | grep -q "codec_type=video|height=$height" || fail "$name: no $height-line video: $probe"
  printf '%s\n' "$probe" | grep -q 'codec_type=audio' || fail "$name: no sound: $probe"
  errors=$(ffmpeg -nostdin -v error -i "$out" -f null - 2>&1) || fail "$name: ffmpeg cannot decode it: $errors"
  [ -z "$errors" ] || fail "$name: decoding gives errors: $(printf '%s\n' "$errors" | head -5)"
}

# Closes the pages, so that their players fetch nothing more.
close_pages() {
  curl -s "http://127.0.0.1:$DPORT/json/list" | python3 -c '
import json, sys
for t in json.load(sys.stdin):
    if t.get("type") == "page" and t.get("url", "").startswith(sys.argv[1]):
        print(t["id"])' "$BASE" | while read -r id; do curl -s "http://127.0.0.1:$DPORT/json/close/$id" >/dev/null; done
}

# One page: $1 its name, $2 its path, $3 the expected video height, $4 the
# saved file's name if it is known beforehand, $5 its length in seconds.
run_case() {
  local name=$1 path=$2 height=$3 saved=${4:-} seconds=${5:-$SECONDS_LONG}
  take_offer "$name" "$path"
  wait_saved "$name"
  [ -z "$saved" ] || [ "$(basename "$out")" = "$saved" ] || fail "$name: saved as $(basename "$out"), not $saved"
  check_media "$name" "$height"
  python3 -c "import sys; sys.exit(abs(float('$duration') - $seconds) > 0.5)" \
    || fail "$name: lasts $duration s, not $seconds s"
  [ "$(offers)" -le 1 ] || fail "$name: another offer during the download"
  echo "ok: $name: one offer, $(basename "$out"), $duration s, ${height}p with sound, decodes cleanly"
  close_pages
}

# The newest segment live stream $1 (hls or dash) has now, by its playlist
# or by the clock of its manifest.
live_edge() {
  if [ "$1" = hls ]; then
    curl -s --cacert "$T/cert.pem" -H 'X-Test: 1' "$BASE/dailymotion/live/index.m3u8" \
      | sed -n 's/^seg0_\([0-9]*\)\.ts$/\1/p' | tail -1
  else
    curl -s --cacert "$T/cert.pem" -H 'X-Test: 1' "$BASE/dailymotion/livedash/manifest.mpd" | python3 -c '
import datetime, re, sys, time
start = re.search(r"availabilityStartTime=\"([^\"]+)\"", sys.stdin.read()).group(1)
start = datetime.datetime.fromisoformat(start.replace("Z", "+00:00")).timestamp()
print(int((time.time() - start) // 2))'
  fi
}
# The video segments of live stream $1 the program fetched, in order of
# number.
program_segments() {
  if [ "$1" = hls ]; then
    sed -n 's|^/dailymotion/live/seg0_\([0-9]*\)\.ts program .*|\1|p' "$T/requests.log"
  else
    sed -n 's|^/dailymotion/livedash/chunk-stream0-0*\([1-9][0-9]*\)\.m4s program .*|\1|p' "$T/requests.log"
  fi | sort -nu
}
note_edge() { edge=$(live_edge "$kind"); }

# A live stream: the recording starts near the live edge, runs until the
# program has fetched $LIVE_FETCHED video segments (over 8 s of recording),
# and Stop in the main window ends it with a file of what was recorded.
LIVE_FETCHED=7
live_case() {
  local name=$1 path=$2 kind=$3 main first n stopped
  before_enter=note_edge
  take_offer "$name" "$path"
  before_enter=""
  [ -n "$edge" ] || fail "$name: the live stream has no segment"
  for _ in $(seq 600); do [ "$(program_segments "$kind" | wc -l)" -ge $LIVE_FETCHED ] && break; sleep 0.1; done
  [ "$(program_segments "$kind" | wc -l)" -ge $LIVE_FETCHED ] || { tail -20 "$T/requests.log"; fail "$name: the recording did not go on"; }
  [ -z "$(ls "$HOME"/Downloads/*.mp4 2>/dev/null)" ] || fail "$name: a file complete before Stop"
  main=$(xdotool search --onlyvisible --name '^Tarnwick Strimble$' | head -1)
  [ -n "$main" ] || fail "$name: no main window"
  xdotool windowraise "$main"
  # The accepted job is the selected row; Stop is the job bar's second button.
  # A synced move waits for the pointer to move: it may be there already
  # from the case before.
  xdotool mousemove 0 0
  xdotool mousemove --sync --window "$main" 663 120 click 1
  stopped=$(date +%s.%N)
  wait_saved "$name"
  check_media "$name" 240
  first=$(program_segments "$kind" | head -1)
  n=$(program_segments "$kind" | wc -l)
  # Started at most three segments back from the edge seen at Enter, not
  # at the start of the window or of the clock.
  [ "$first" -ge $((edge - 3)) ] || fail "$name: recording started at segment $first, the edge was $edge"
  # Stop keeps what was whole: no more than the segments fetched, nor the
  # time recorded plus three segments (the start behind the edge) and one
  # more (the edge may move on just after Enter).
  python3 - "$duration" "$n" "$accepted" "$stopped" <<'PY' || fail "$name: lasts $duration s for $n segments fetched"
import sys
d, n, a, s = float(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
sys.exit(not (6 <= d <= min(2 * n + 0.5, s - a + 4 * 2 + 1)))
PY
  echo "ok: $name: from segment $first (edge $edge at Enter), $duration s, 240p with sound, decodes cleanly"
  close_pages
}

# Subtitles and languages: the file carries the German subtitles as
# mov_text with the first cue where the source has it, and German sound.
subs_case() {
  local name="HLS with subtitles and a sound language" probe errors first
  take_offer "$name" /dailymotion/subs/page.html
  wait_saved "$name"
  probe=$(ffprobe -v error -show_entries stream=codec_type,codec_name:stream_tags=language -of compact=p=0:nk=0 "$out") \
    || fail "$name: ffprobe cannot read $(basename "$out")"
  printf '%s\n' "$probe" | grep -q 'codec_name=mov_text|codec_type=subtitle|tag:language=deu' \
    || fail "$name: no German mov_text subtitles: $probe"
  printf '%s\n' "$probe" | grep -q 'codec_type=audio|tag:language=deu' || fail "$name: no German sound: $probe"
  printf '%s\n' "$probe" | grep -q 'codec_type=video' || fail "$name: no picture: $probe"
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out")
  python3 -c "import sys; sys.exit(abs(float('$duration') - $SECONDS_LONG) > 0.5)" || fail "$name: lasts $duration s"
  first=$(ffmpeg -nostdin -v error -i "$out" -map 0:s:0 -f webvtt - | sed -n 's/^\([0-9:.]*\) --> .*/\1/p' | head -1)
  python3 -c "import sys; p = sys.argv[1].split(':'); t = sum(float(x) * 60 ** i for i, x in enumerate(reversed(p))); sys.exit(abs(t - 1.5) > 0.2)" \
    "${first:-99}" || fail "$name: the first cue is at $first, not 00:01.500"
  errors=$(ffmpeg -nostdin -v error -i "$out" -map 0:v -map 0:a -f null - 2>&1) || fail "$name: ffmpeg cannot decode it: $errors"
  [ -z "$errors" ] || fail "$name: decoding gives errors: $(printf '%s\n' "$errors" | head -5)"
  echo "ok: $name: mov_text subtitles and sound in German, first cue at $first, $duration s, decodes cleanly"
  close_pages
}

passed=0
for c in "hls.js|/dailymotion/hls/page.html|720|Concert in the park.mp4" \
         "hls.js, AES-128|/dailymotion/hlsaes/page.html|720|Secret_ recipes _ 2.mp4" \
         "dash.js|/dailymotion/dash/page.html|720|Mr. Bean vol. 2.mp4" \
         "no extension in the URL|/dailymotion/plain.html|720" \
         "Referer and cookie|/dailymotion/guarded/page.html|720" \
         "master on another host signed anew on every fetch|/dailymotion/signed.html|720" \
         "DASH of two periods|/dailymotion/periods/page.html|720||$PERIODS_LONG" \
         "HLS with a discontinuity back in time|/dailymotion/disc/page.html|720||$DISC_LONG"; do
  IFS='|' read -r name path height saved seconds <<<"$c"
  start_both dailymotion
  run_case "$name" "$path" "$height" "$saved" "$seconds"
  if [ "$path" = /dailymotion/signed.html ]; then
    # Signatures ran out on the way, and the file was fetched anew.
    [ "$(grep -c '^/dailymotion/signed/master.m3u8 program' "$T/requests.log")" -ge 2 ] \
      || fail "$name: the program never signed anew"
    ! grep -q '^/dailymotion/signed/.* 127.0.0.1:' "$T/requests.log" || fail "$name: the stream came from the page's host"
  fi
  stop_both
  passed=$((passed + 1))
done
for c in "live HLS, stopped|/dailymotion/live/page.html|hls" \
         "live DASH, stopped|/dailymotion/livedash/page.html|dash"; do
  IFS='|' read -r name path kind <<<"$c"
  start_both dailymotion
  live_case "$name" "$path" "$kind"
  stop_both
  passed=$((passed + 1))
done
start_both dailymotion
subs_case
stop_both
passed=$((passed + 1))
start_both tarnwickvid
run_case "own site word" /tarnwickvid/page.html 720
stop_both
passed=$((passed + 1))
echo "$passed passed, 0 failed"
