#!/usr/bin/env bash
# The program folder end to end: a header text sent into the running
# program's channel opens the download offer with the derived name, and
# Enter downloads the file into the default folder, byte for byte.
set -euo pipefail
APP_DIR=$1
HERE=$(cd "$(dirname "$0")" && pwd)
T=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$T"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

export HOME=$T/home XDG_CONFIG_HOME=$T/config XDG_RUNTIME_DIR=$T/run
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

for n in $(seq 200 260); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
done
Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$n"
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done

# The media file and a server for it.
mkdir -p "$T/www/dailymotion"
head -c 1500000 /dev/urandom > "$T/www/dailymotion/clip.flv"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$T/www" >/dev/null 2>&1 &
pids+=($!)

PROG=$T/prog
mkdir -p "$PROG"
for f in strimble Core.dll strimble-capture avformat.dll closeme.exe; do
  [ -e "$APP_DIR/$f" ] && cp "$APP_DIR/$f" "$PROG/"
done
cp "$HERE/../../resources/setting.ini" "$PROG/setting.ini"

"$PROG/strimble" & p=$!
pids+=($p)
timeout 20 xdotool search --sync --onlyvisible --name '^Tarnwick Strimble$' >/dev/null || fail "no main window"
sock="$XDG_RUNTIME_DIR/PSnifferVC_SnifferVC_frmMessage.$p"
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
[ -S "$sock" ] || fail "no message channel at $sock"
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

python3 - "$sock" "$port" <<'PY'
import socket, struct, sys
text = ("GET /dailymotion/clip.flv HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n"
        "User-Agent: test\r\n\r\n" % sys.argv[2]).encode()
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(struct.pack("<I", len(text)) + text)
s.close()
PY

win=$(timeout 20 xdotool search --sync --onlyvisible --name '^Creat New Download$' | head -1) || fail "no download offer"
echo "ok: offer shown"
xdotool windowfocus --sync "$win"
xdotool key Return

out="$HOME/Downloads/0_clip.flv"
for _ in $(seq 200); do
  [ -f "$out" ] && [ "$(stat -c %s "$out")" -eq 1500000 ] && break
  sleep 0.1
done
[ -f "$out" ] || { ls -la "$HOME/Downloads" || true; fail "no file $out"; }
cmp -s "$out" "$T/www/dailymotion/clip.flv" || fail "downloaded file differs"
echo "ok: downloaded byte for byte"
echo "1 passed, 0 failed"
