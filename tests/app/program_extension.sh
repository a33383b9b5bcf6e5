#!/usr/bin/env bash
# The browser extension end to end: headless Chromium with the unpacked
# extension opens a page on a local HTTPS server that plays a media file; the
# running program folder (which registered its native host at start) offers
# the file, and Enter downloads it byte for byte under the name it always had.
# A second page, with a title, fetches an HLS playlist: its offer is saved
# under the page's title, cleaned. Loopback only.
set -euo pipefail
APP_DIR=$1
SRC=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/lib.sh"
for tool in chromium openssl python3 xdotool Xvfb unshare curl ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done
[ -x "$APP_DIR/strimble-nativehost" ] || fail "no strimble-nativehost in $APP_DIR"
app_begin

# The browser's default profile folder exists, so the program registers its
# host there; Chromium then finds it under its user data folder.
PROFILE=$XDG_CONFIG_HOME/chromium
mkdir -p "$PROFILE"

# A self-signed certificate for 127.0.0.1: the browser is told to accept it,
# and the program is given it as its only trusted one (see below).
make_certificate

mkdir -p "$T/www/dailymotion"
head -c 1500000 /dev/urandom > "$T/www/dailymotion/clip.mp4"
# The page waits for the test's go-ahead before it plays: requests made
# before the extension's worker runs are never reported.
cat > "$T/www/dailymotion/page.html" <<'HTML'
<!doctype html><title>A day at the beach</title><body>
<script>
(async function wait() {
  for (let i = 0;; i++) {
    try {
      const r = await fetch("ready.txt?n=" + i, {cache: "no-store"});
      if (r.ok) break;
    } catch (e) {}
    await new Promise(f => setTimeout(f, 300));
  }
  const v = document.createElement("video");
  v.muted = true; v.autoplay = true; v.src = "clip.mp4";
  document.body.appendChild(v);
  v.play().catch(() => {});
})();
</script>
HTML

# Twelve seconds: the advertising filter lets only what lasts over ten through.
mkdir -p "$T/www/dailymotion/hls"
(cd "$T/www/dailymotion/hls" && ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=160x120:rate=10" \
  -f lavfi -i "sine=frequency=440" -t 12 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 10 -c:a aac \
  -f hls -hls_time 4 -hls_playlist_type vod -hls_segment_filename 'seg%d.ts' index.m3u8) \
  || fail "ffmpeg could not make the stream"
# A player's first step is enough: the program reads the playlist itself.
cat > "$T/www/dailymotion/stream.html" <<'HTML'
<!doctype html><title>Holiday: the film / part &lt;1&gt;</title><body>
<script>fetch("hls/index.m3u8", {cache: "no-store"});</script>
HTML
TITLED="Holiday_ the film _ part _1_.mp4"

https_server "$T/www" <<'PY'
import http.server, ssl, sys, time
port, root, cert, key, log = sys.argv[1:6]
class H(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=root, **k)
    def do_GET(self):
        with open(log, "a") as f:
            f.write("%.6f %s %s\n" % (time.time(), self.path, self.headers.get("User-Agent", "-").replace(" ", "_")))
        super().do_GET()
    def log_message(self, *a):
        pass
PY
curl -s --cacert "$T/cert.pem" -o /dev/null "https://127.0.0.1:$port/dailymotion/clip.mp4" || fail "no HTTPS server"
# Nothing answers plain HTTP on that port: an "http://" candidate would fail.
: > "$T/requests.log"

app_copy_program "$APP_DIR"
cp "$APP_DIR/strimble-nativehost" "$PROG/"
# The program trusts just the test's certificate.
start_trusting_ours "$PROG/strimble"
p=$!
wait_for_window '^Tarnwick Strimble$' >/dev/null || fail "no main window"
wait_for_channel $p
manifest=$PROFILE/NativeMessagingHosts/org.tarnwick.strimble.json
for _ in $(seq 300); do [ -f "$manifest" ] && break; sleep 0.1; done
[ -f "$manifest" ] || fail "the program registered no host at $manifest"
grep -q "\"$(realpath "$PROG")/strimble-nativehost\"" "$manifest" || fail "manifest names another host"
echo "ok: host registered"

# The page is opened only once the extension's worker runs: requests made
# before that are never reported.
start_chromium
echo "ok: extension running"
curl -s -X PUT "http://127.0.0.1:$DPORT/json/new?https://127.0.0.1:$port/dailymotion/page.html" >/dev/null \
  || fail "could not open the page"

# And it plays only once the worker has started the host for one of its polls.
host_re="^$(realpath "$PROG")/strimble-nativehost"
for _ in $(seq 600); do pgrep -f "$host_re" >/dev/null && break; sleep 0.1; done
pgrep -f "$host_re" >/dev/null || { cat "$T/requests.log"; fail "the extension never started the host"; }
echo "ok: extension started the host"
echo ok > "$T/www/dailymotion/ready.txt"

win=$(wait_for_window '^Creat New Download$' 60) || {
  cat "$T/requests.log"; tail -20 "$T/chromium.log"; fail "no download offer"; }
echo "ok: offer shown"
xdotool windowfocus --sync "$win"
xdotool key Return

out=""
for _ in $(seq 600); do
  for f in "$HOME"/Downloads/*clip.mp4; do
    [ -f "$f" ] && [ "$(stat -c %s "$f")" -eq 1500000 ] && out=$f
  done
  [ -n "$out" ] && break
  sleep 0.1
done
[ -n "$out" ] || { ls -la "$HOME/Downloads" || true; fail "no downloaded clip"; }
cmp -s "$out" "$T/www/dailymotion/clip.mp4" || fail "downloaded file differs"
case $(basename "$out") in *beach*) fail "a file was named after its page: $out" ;; esac
echo "ok: downloaded byte for byte as $(basename "$out")"

# The clip's page goes, so that its player asks for nothing more.
curl -s "http://127.0.0.1:$DPORT/json/list" | python3 -c '
import json, sys
for t in json.load(sys.stdin):
    if t.get("type") == "page" and "/dailymotion/page.html" in t.get("url", ""):
        print(t["id"])' | while read -r id; do curl -s "http://127.0.0.1:$DPORT/json/close/$id" >/dev/null; done
curl -s -X PUT "http://127.0.0.1:$DPORT/json/new?https://127.0.0.1:$port/dailymotion/stream.html" >/dev/null \
  || fail "could not open the stream's page"
win=$(wait_for_window '^Creat New Download$' 60) || {
  cat "$T/requests.log"; tail -20 "$T/chromium.log"; fail "no offer for the stream"; }
echo "ok: stream offered"
xdotool windowfocus --sync "$win"
xdotool key Return
for _ in $(seq 1200); do
  [ -s "$HOME/Downloads/$TITLED" ] && [ -z "$(ls "$HOME"/Downloads/*.part 2>/dev/null)" ] && break
  sleep 0.1
done
[ -s "$HOME/Downloads/$TITLED" ] || { ls -la "$HOME/Downloads" || true; fail "the stream was not saved as $TITLED"; }
ffprobe -v error -show_entries format=duration "$HOME/Downloads/$TITLED" >/dev/null || fail "ffprobe cannot read $TITLED"
echo "ok: stream saved as $TITLED"

# For information only: from the browser's request to the program's size query.
python3 - "$T/requests.log" <<'PY' || true
import sys
rows = [l.split() for l in open(sys.argv[1]) if "/clip.mp4" in l]
browser = [float(r[0]) for r in rows if "Chrome" in r[2]]
program = [float(r[0]) for r in rows if "Chrome" not in r[2]]
if browser and program:
    print("info: browser request to size query: %.1f ms" % ((program[0] - browser[0]) * 1000))
PY
echo "2 passed, 0 failed"
