#!/usr/bin/env bash
# Leaving the program folder's program with a download running: the exit
# prompt, No keeps everything going, Yes ends the program and everything it
# started (capture helper, converter, companion).
set -euo pipefail
APP_DIR=$1
HERE=$(cd "$(dirname "$0")" && pwd)
T=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  pkill -f "^$T/prog/" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$T"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

export HOME=$T/home XDG_CONFIG_HOME=$T/config XDG_RUNTIME_DIR=$T/run
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

for n in $(seq 261 320); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
done
Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$n"
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done

# A server that sends 3 MB slowly, so the download is still running.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 - "$port" <<'PY' >/dev/null 2>&1 &
import http.server, socketserver, sys, time
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        size = 3_000_000
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        chunk = b"x" * 10_000
        try:
            for _ in range(size // len(chunk)):
                self.wfile.write(chunk)
                time.sleep(0.05)
        except (BrokenPipeError, ConnectionResetError):
            pass
    def log_message(self, *a):
        pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
S(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
PY
pids+=($!)

PROG=$T/prog
mkdir -p "$PROG"
for f in strimble Core.dll strimble-capture avformat.dll closeme.exe; do
  [ -e "$APP_DIR/$f" ] && cp "$APP_DIR/$f" "$PROG/"
done
sed 's/^Close to system tray=1/Close to system tray=0/' "$HERE/../../resources/setting.ini" > "$PROG/setting.ini"

"$PROG/strimble" & p=$!
main=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tarnwick Strimble$' | head -1) || fail "no main window"
sock="$XDG_RUNTIME_DIR/PSnifferVC_SnifferVC_frmMessage.$p"
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
for _ in $(seq 100); do curl -s -o /dev/null -r 0-0 "http://127.0.0.1:$port/x" && break; sleep 0.1; done
sleep 2.5 # the monitor switches the capture on two seconds after start

python3 - "$sock" "$port" <<'PY'
import socket, struct, sys
text = ("GET /dailymotion/slow.flv HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n\r\n" % sys.argv[2]).encode()
s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])
s.sendall(struct.pack("<I", len(text)) + text); s.close()
PY
offer=$(timeout 20 xdotool search --sync --onlyvisible --name '^Creat New Download$' | head -1) || fail "no offer"
xdotool windowfocus --sync "$offer"
xdotool key Return
out="$HOME/Downloads/0_slow.flv"
# Past a few percent the row shows its percentage, which the prompt counts.
for _ in $(seq 150); do [ -f "$out" ] && [ "$(stat -c %s "$out")" -gt 200000 ] && break; sleep 0.1; done
[ -s "$out" ] || fail "download did not start"
echo "ok: download running"

exit_click() {
  eval "$(xdotool getwindowgeometry --shell "$main")"
  xdotool mousemove $((X + 789)) $((Y + 10)) click 1
}
prompt_window() {
  for _ in $(seq 100); do
    for w in $(xdotool search --onlyvisible --pid "$p" 2>/dev/null); do
      [ "$w" = "$main" ] && continue
      name=$(xdotool getwindowname "$w" 2>/dev/null || true)
      [ "$name" = "Tarnwick Strimble" ] && continue
      echo "$w"; return 0
    done
    sleep 0.1
  done
  return 1
}

exit_click
box=$(prompt_window) || fail "no exit prompt"
xdotool windowfocus --sync "$box"
xdotool key Escape
sleep 1
kill -0 $p 2>/dev/null || fail "No ended the program"
s1=$(stat -c %s "$out"); sleep 1; s2=$(stat -c %s "$out")
[ "$s2" -gt "$s1" ] || fail "download stopped after No"
echo "ok: No keeps the program and the download"

exit_click
box=$(prompt_window) || fail "no exit prompt the second time"
xdotool windowfocus --sync "$box"
xdotool key Return
timeout 20 tail --pid=$p -f /dev/null || fail "Yes did not end the program"
for _ in $(seq 100); do
  pgrep -f "^$PROG/" >/dev/null || break
  sleep 0.1
done
if pgrep -fa "^$PROG/"; then fail "processes left behind"; fi
echo "ok: Yes ends the program and leaves nothing behind"
echo "1 passed, 0 failed"
