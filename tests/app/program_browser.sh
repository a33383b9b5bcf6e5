#!/usr/bin/env bash
# The whole way a user meets the program: a real browser plays a video page
# from a local server, the capture sees its request, the program asks the
# server for the size, offers the file, downloads it on Enter and, with a
# format chosen in the offer, converts it. Once directly, once behind a
# 302 redirect, once with the WAV format.
#
# With SHOTS_DIR set, it also leaves PNG pictures of the steps there.
set -euo pipefail
APP_DIR=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
SKIP=77

if [ "$(id -u)" -ne 0 ] && ! getcap "$APP_DIR/strimble-capture" 2>/dev/null | grep -q cap_net_raw; then
  echo "skip: capturing needs root or cap_net_raw on $APP_DIR/strimble-capture (see README)"
  echo "0 passed, 0 failed, 1 skipped"
  exit $SKIP
fi
# The capture sees every packet of its network: in a network of its own the
# test sees no one else's traffic, and no one else sees the test's.
if [ "$(id -u)" -eq 0 ] && [ -z "${STRIMBLE_OWN_NET:-}" ] && unshare --net true 2>/dev/null; then
  exec unshare --net env STRIMBLE_OWN_NET=1 "$0" "$@"
fi
if [ -n "${STRIMBLE_OWN_NET:-}" ]; then
  ip link set lo up || { echo "FAIL: cannot bring up loopback"; exit 1; }
else
  echo "note: sharing the machine's network; other programs' traffic may bring offers too"
fi
for tool in chromium jwm ip ffmpeg ffprobe xdotool Xvfb python3 curl; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/setup.sh installs it)"; exit 1; }
done

source "$HERE/lib.sh"
fail() {
  echo "FAIL: $*"
  echo "--- server log"; cat "$T/server.log" 2>/dev/null || true
  echo "--- downloads"; ls -la "$HOME/Downloads" 2>/dev/null || true
  for f in "$T"/chromium.*.log; do [ -f "$f" ] && { echo "--- $f"; tail -5 "$f"; }; done
  echo "--- program"; tail -20 "$T/strimble.log" 2>/dev/null || true
  exit 1
}
passed=0

app_begin

# --- The media: a few seconds of picture and sound, well over the size
# below which the program takes a clip for advertising.
mkdir -p "$T/www/dailymotion" "$T/www/demo"
make_clip() { # name seconds
  ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=640x360:rate=25:duration=$2" \
    -f lavfi -i "sine=frequency=440:duration=$2" -c:v libx264 -preset ultrafast -b:v 1200k \
    -pix_fmt yuv420p -c:a aac -b:a 96k -movflags +faststart -shortest "$T/www/dailymotion/$1"
}
make_clip clip.mp4 10
make_clip clip2.mp4 9
make_clip clip3.mp4 8
for f in clip.mp4 clip2.mp4 clip3.mp4; do
  s=$(stat -c %s "$T/www/dailymotion/$f")
  [ "$s" -gt 597330 ] || fail "$f is only $s bytes, too small to be offered"
done

page() { # file video-src title
  cat > "$1" <<EOF
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>$3</title>
<style>body{font-family:sans-serif;background:#f4f4f4;margin:24px}video{width:640px;height:360px;background:#000}</style>
</head><body><h2>$3</h2>
<video autoplay muted playsinline src="$2"></video>
<p>A video played by the browser over plain HTTP.</p>
</body></html>
EOF
}

# --- A local server that logs every request with who sent it, answers
# /dailymotion/r/NAME with a 302 to /dailymotion/NAME, and serves small
# probe files that no size check lets through.
cat > "$T/server.py" <<'PY'
import http.server, os, sys, time
root, port, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]
class H(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=root, **k)
    def log_message(self, *a):
        pass
    def do_GET(self):
        # The program replays the browser's User-Agent; only the browser
        # sends Sec-Fetch-Mode, so that tells the two apart.
        who = "Chrome" if self.headers.get("Sec-Fetch-Mode") else ("probe" if self.headers.get("X-Probe") else "program")
        with open(log, "a") as f:
            f.write("%s\t%s\t%s\n" % (self.path, who, time.strftime("%H:%M:%S")))
        if self.path.startswith("/dailymotion/r/"):
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d/dailymotion/%s" % (port, self.path[len("/dailymotion/r/"):]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path.startswith("/dailymotion/probe"):
            body = b"\0" * 1000
            self.send_response(200)
            self.send_header("Content-Type", "video/mp4")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        super().do_GET()
http.server.ThreadingHTTPServer(("127.0.0.1", port), H).serve_forever()
PY
port=$(free_port)
: > "$T/server.log"
python3 "$T/server.py" "$T/www" "$port" "$T/server.log" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
curl -s -o /dev/null "http://127.0.0.1:$port/" || fail "local server did not start"

# --- A window manager with a tray on the display.
cat > "$HOME/.jwmrc" <<'EOF'
<?xml version="1.0"?>
<JWM>
  <Tray x="0" y="-1" height="28" autohide="off">
    <TaskList maxwidth="256"/>
    <Dock/>
    <Clock format="%H:%M"/>
  </Tray>
  <Desktops width="1" height="1"/>
  <FocusModel>click</FocusModel>
</JWM>
EOF
jwm >/dev/null 2>&1 &
pids+=($!)
sleep 1

# --- The program folder, with the capture helper able to capture.
PROG=$T/prog
mkdir -p "$PROG"
for f in strimble Core.dll avformat.dll closeme.exe guide.html; do
  [ -e "$APP_DIR/$f" ] && cp "$APP_DIR/$f" "$PROG/"
done
[ -d "$APP_DIR/uactool" ] && cp -r "$APP_DIR/uactool" "$PROG/"
if [ "$(id -u)" -eq 0 ]; then
  cp "$APP_DIR/strimble-capture" "$PROG/"
else
  # A copy would lose the capability; the link keeps the original's.
  ln -s "$APP_DIR/strimble-capture" "$PROG/strimble-capture"
fi
sed 's/^Close to system tray=.*/Close to system tray=0/' "$HERE/../../resources/setting.ini" > "$PROG/setting.ini"

start_group "$PROG/strimble" >"$T/strimble.log" 2>&1
prog_pid=$!
main=$(timeout 60 xdotool search --sync --onlyvisible --name '^Tarnwick Strimble$' | head -1) || fail "no main window"
echo "ok: main window"

# --- Wait until the capture sees traffic: a request for a small file on a
# watched path makes the program ask the server for its size, and nothing
# more (the file is far below the size limit).
seen=0
for i in $(seq 1 40); do
  curl -s -o /dev/null -H 'X-Probe: 1' "http://127.0.0.1:$port/dailymotion/probe$i.mp4"
  for _ in $(seq 30); do
    if grep -v $'\tprobe\t' "$T/server.log" | grep -q "^/dailymotion/probe$i.mp4"$'\t'; then seen=1; break; fi
    sleep 0.1
  done
  [ $seen -eq 1 ] && break
  kill -0 $prog_pid 2>/dev/null || fail "program ended"
done
[ $seen -eq 1 ] || fail "the capture never saw a request (is the helper allowed to capture?)"
echo "ok: capture sees requests"

browser_pid=
browser() { # url
  local prof
  prof=$(mktemp -d "$T/chromium.XXXXXX")
  start_group env -u DISPLAY chromium --headless=new --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$prof" --window-size=1000,600 "$1" >"$prof.log" 2>&1
  browser_pid=$!
}
browser_stop() {
  [ -n "$browser_pid" ] || return 0
  end_group "$browser_pid"
  browser_pid=
}
offers() { xdotool search --onlyvisible --name '^Creat New Download$' 2>/dev/null || true; }
close_strays() {
  # An offer left over from the step before would be taken for the next one.
  local stray
  for stray in $(offers); do
    echo "note: closing a second offer left from the step before"
    xdotool windowactivate --sync "$stray" 2>/dev/null || xdotool windowfocus --sync "$stray"
    xdotool key Escape
    sleep 1
  done
}
win=
wait_offer() {
  win=$(timeout 90 xdotool search --sync --onlyvisible --name '^Creat New Download$' | head -1) || true
  [ -n "$win" ] || fail "no download offer for $1"
}
press_enter() { # window
  xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"
  xdotool key Return
}
wait_file() { # path size
  for _ in $(seq 1200); do
    [ -f "$1" ] && [ "$(stat -c %s "$1")" -eq "$2" ] && return 0
    sleep 0.1
  done
  return 1
}
queried() { # path: a GET of it that did not come from the browser
  grep "^$1"$'\t' "$T/server.log" | grep -vq 'Chrome'
}
fetched_by_browser() {
  grep "^$1"$'\t' "$T/server.log" | grep -q 'Chrome'
}

# --- 1. A page whose video is on the watched site.
close_strays
page "$T/www/dailymotion/page.html" clip.mp4 "A video page"
browser "http://127.0.0.1:$port/dailymotion/page.html"
wait_offer clip.mp4
fetched_by_browser /dailymotion/clip.mp4 || fail "the browser never asked for clip.mp4"
queried /dailymotion/clip.mp4 || fail "the offer came without a size query"
[ "$(offers | wc -l)" -eq 1 ] || fail "more than one offer for one video"
press_enter "$win"
browser_stop
wait_file "$HOME/Downloads/0_clip.mp4" "$(stat -c %s "$T/www/dailymotion/clip.mp4")" || fail "no complete 0_clip.mp4"
cmp -s "$HOME/Downloads/0_clip.mp4" "$T/www/dailymotion/clip.mp4" || fail "0_clip.mp4 differs from the served file"
echo "ok: browser video offered as 0_clip.mp4 and downloaded byte for byte"
passed=$((passed + 1))

# --- 2. The video behind a 302 redirect.
close_strays
page "$T/www/dailymotion/page.html" /dailymotion/r/clip2.mp4 "A video page"
browser "http://127.0.0.1:$port/dailymotion/page.html"
wait_offer "the redirected clip2.mp4"
fetched_by_browser /dailymotion/r/clip2.mp4 || fail "the browser never asked for r/clip2.mp4"
grep -E "^/dailymotion/(r/)?clip2\.mp4"$'\t' "$T/server.log" | grep -vq Chrome || fail "the offer came without a size query"
sleep 2 # a second offer for the same file would show up by now
[ "$(offers | wc -l)" -eq 1 ] || fail "more than one offer for the redirected video"
press_enter "$win"
browser_stop
wait_file "$HOME/Downloads/0_clip2.mp4" "$(stat -c %s "$T/www/dailymotion/clip2.mp4")" || fail "no complete 0_clip2.mp4"
cmp -s "$HOME/Downloads/0_clip2.mp4" "$T/www/dailymotion/clip2.mp4" || fail "0_clip2.mp4 differs from the served file"
echo "ok: redirected video offered as 0_clip2.mp4 and downloaded byte for byte"
passed=$((passed + 1))

# --- 3. The same with WAV chosen in the offer's Format list.
close_strays
page "$T/www/dailymotion/page.html" clip3.mp4 "A video page"
browser "http://127.0.0.1:$port/dailymotion/page.html"
wait_offer clip3.mp4
queried /dailymotion/clip3.mp4 || fail "the offer came without a size query"
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
# Click into the Format box, open its list and pick the entry by typing.
xdotool mousemove --window "$win" 200 43 click 1
sleep 0.5
xdotool key F4
sleep 1
xdotool type --delay 60 "WAV"
sleep 0.5
xdotool key Return
sleep 1
if [ -n "${SHOTS_DIR:-}" ]; then
  mkdir -p "$SHOTS_DIR"
  import -frame -window "$win" "$SHOTS_DIR/offer.png" 2>/dev/null || import -window "$win" "$SHOTS_DIR/offer.png"
fi
press_enter "$win"
browser_stop
# The converter names its output after the source with a "C" added.
wav="$HOME/Downloads/0_clip3C.wav"
for _ in $(seq 1800); do
  [ -f "$wav" ] && [ ! -e "$HOME/Downloads/0_clip3.mp4" ] && break
  sleep 0.1
done
[ -f "$wav" ] || fail "no converted $wav"
[ ! -e "$HOME/Downloads/0_clip3.mp4" ] || fail "the conversion never finished (original still there)"
fmt=$(ffprobe -v error -show_entries format=format_name:stream=codec_name,channels -of default=nw=1 "$wav") \
  || fail "ffprobe cannot read $wav"
echo "$fmt" | grep -q "format_name=wav" || fail "not a WAV file: $fmt"
echo "$fmt" | grep -q "codec_name=pcm_s16le" || fail "unexpected audio: $fmt"
dur=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$wav")
python3 -c "import sys; sys.exit(0 if abs(float('$dur') - 8) < 1 else 1)" || fail "WAV lasts $dur s, not about 8"
echo "ok: offered with WAV chosen, converted to 0_clip3C.wav ($dur s, read by ffprobe)"
passed=$((passed + 1))

if [ -n "${SHOTS_DIR:-}" ]; then
  sleep 2
  xdotool windowactivate --sync "$main" 2>/dev/null || true
  sleep 1
  import -frame -window "$main" "$SHOTS_DIR/jobs.png" 2>/dev/null || import -window "$main" "$SHOTS_DIR/jobs.png"
  # Off the watched site, so that this picture brings no offer.
  cp "$T/www/dailymotion/clip.mp4" "$T/www/demo/clip.mp4"
  page "$T/www/demo/page.html" clip.mp4 "A video page"
  start_group env -u DISPLAY chromium --headless=new --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$(mktemp -d "$T/chromium.XXXXXX")" --window-size=760,520 --hide-scrollbars \
    --virtual-time-budget=4000 --screenshot="$SHOTS_DIR/browser.png" \
    "http://127.0.0.1:$port/demo/page.html" >/dev/null 2>&1
  wait $! || true
fi

kill -0 $prog_pid 2>/dev/null || fail "program ended during the test"
echo "$passed passed, 0 failed"
