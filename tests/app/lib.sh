# Shared by the scripts that run the program folder under a virtual display.
# Source it, then call app_begin; everything started is ended on exit.

T=$(mktemp -d)
pids=()
_app_cleanup() {
  local i
  # The program first, the display it draws on last.
  pkill -f "^$T/prog/" 2>/dev/null || true
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$T"
}
trap _app_cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A private home, configuration and runtime folder, and a display of our own.
app_begin() {
  export HOME=$T/home XDG_CONFIG_HOME=$T/config XDG_RUNTIME_DIR=$T/run
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY
  local n
  for n in $(seq 140 400); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 "${APP_SCREEN:-1280x800x24}" -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
}

# Copies the program folder's files to $T/prog with the shipped settings.
app_copy_program() {
  local app_dir=$1 root f
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  PROG=$T/prog
  mkdir -p "$PROG"
  for f in strimble Core.dll strimble-capture avformat.dll closeme.exe guide.html; do
    [ -e "$app_dir/$f" ] && cp "$app_dir/$f" "$PROG/"
  done
  cp "$root/resources/setting.ini" "$PROG/setting.ini"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# The message channel of program process $1.
channel_of() { echo "$XDG_RUNTIME_DIR/PSnifferVC_SnifferVC_frmMessage.$1"; }

wait_for_channel() {
  local sock
  sock=$(channel_of "$1")
  for _ in $(seq 100); do [ -S "$sock" ] && return 0; sleep 0.1; done
  fail "no message channel at $sock"
}

# Sends one header text into a channel, framed as the program reads it.
send_text() {
  python3 - "$1" "$2" <<'PY'
import socket, struct, sys
text = sys.argv[2].encode().decode("unicode_escape").encode()
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(struct.pack("<I", len(text)) + text)
s.close()
PY
}

wait_for_window() {
  timeout "${2:-20}" xdotool search --sync --onlyvisible --name "$1" | head -1
}
