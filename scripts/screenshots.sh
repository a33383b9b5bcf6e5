#!/usr/bin/env bash
# Takes the README's pictures of the main window under Xvfb: the job list with
# a download, a conversion and a finished job, and the guide view.
# Usage: scripts/screenshots.sh [output folder, default docs/]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-$ROOT/docs}
APP_DIR=$ROOT/build/app
T=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  pkill -f "^$T/prog/" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$T"
}
trap cleanup EXIT

export HOME=$T/home XDG_CONFIG_HOME=$T/config XDG_RUNTIME_DIR=$T/run
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$T/www/dailymotion"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
for n in $(seq 321 380); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
done
Xvfb ":$n" -screen 0 1024x700x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$n"
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done

head -c 2000000 /dev/urandom > "$T/www/dailymotion/talk.flv"
ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=25:duration=600 -f lavfi -i sine=duration=600 \
  -shortest -c:v mpeg4 -q:v 5 -c:a aac "$T/www/dailymotion/show.mp4"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 - "$port" "$T/www" <<'PY' >/dev/null 2>&1 &
import http.server, socketserver, sys, time, os
root = sys.argv[2]
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.endswith("trip.flv"):
            size = 50_000_000
            self.send_response(200); self.send_header("Content-Length", str(size)); self.end_headers()
            try:
                while True:
                    self.wfile.write(b"x" * 20000); time.sleep(0.05)
            except Exception:
                return
        data = open(os.path.join(root, self.path.lstrip("/")), "rb").read()
        self.send_response(200); self.send_header("Content-Length", str(len(data))); self.end_headers()
        try:
            self.wfile.write(data)
        except Exception:
            pass
    def log_message(self, *a): pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
S(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
PY
pids+=($!)

PROG=$T/prog
mkdir -p "$PROG"
cp "$APP_DIR"/{strimble,Core.dll,strimble-capture,avformat.dll,closeme.exe,guide.html} "$PROG/" 2>/dev/null || true
cp "$ROOT/resources/setting.ini" "$PROG/setting.ini"
sed -i 's/^Max simultaneous jobs=1/Max simultaneous jobs=3/; s/^Delete the original file after conversion=1/Delete the original file after conversion=0/' "$PROG/setting.ini"
"$PROG/strimble" & p=$!
main=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tarnwick Strimble$' | head -1)
sock="$XDG_RUNTIME_DIR/PSnifferVC_SnifferVC_frmMessage.$p"
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/dailymotion/talk.flv" && break; sleep 0.1; done

send() {
  python3 - "$sock" "$port" "$1" <<'PY'
import socket, struct, sys
text = ("GET /dailymotion/%s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n\r\n" % (sys.argv[3], sys.argv[2])).encode()
s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])
s.sendall(struct.pack("<I", len(text)) + text); s.close()
PY
}
offer() { timeout 20 xdotool search --sync --onlyvisible --name '^Creat New Download$' | head -1; }

send talk.flv
w=$(offer); xdotool windowfocus --sync "$w"; xdotool key Return
sleep 1
send show.mp4
w=$(offer)
# Six rows down from the original format: MOV - QuickTime, a slow one.
xdotool windowfocus --sync "$w"
eval "$(xdotool getwindowgeometry --shell "$w")"
xdotool mousemove $((X + 200)) $((Y + 43)) click 1
sleep 0.3
xdotool key Down Down Down Down Down Down
sleep 0.5
xdotool mousemove 1000 690
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$OUT/offer.png"
xdotool key Return
sleep 4
send trip.flv
w=$(offer); xdotool windowfocus --sync "$w"; xdotool key Return
sleep 3

eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove 1000 690
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$OUT/joblist.png"
xdotool mousemove $((X + 40)) $((Y + 55)) click 1
sleep 0.5
xdotool mousemove 1000 690
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$OUT/guide.png"
echo "pictures in $OUT"
