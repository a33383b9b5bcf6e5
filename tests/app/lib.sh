# Shared by the scripts that run the program folder under a virtual display.
# Source it, then call app_begin. Start the program and browsers with
# start_group, and add the pid of every other background process to pids:
# on exit all of it is ended and waited for, the folder removed, and the
# script's exit status kept.

T=$(mktemp -d)
# What the program or a browser leaves in the temporary folder goes with ours.
export TMPDIR=$T/tmp
mkdir -p "$TMPDIR"
pids=()    # ended one by one, last first: servers, then the display
pgroups=() # process groups, each ended whole before anything in pids

# Of group or session $1 (-1 for none) and the pids after it, those still
# running; a zombie counts as gone.
_live() {
  local g=$1
  shift
  ps -e -o pid= -o pgid= -o sid= -o stat= | awk -v g="$g" -v list=" $* " \
    '$4 !~ /^Z/ && ($2 == g || $3 == g || index(list, " " $1 " ")) { print $1 }'
}

# TERM, then KILL for whatever still runs ten seconds later; returns once
# nothing is left, with our own children among them reaped. Safe under
# set -e: what is already gone is no error.
_end() {
  local g=$1 sig left p
  shift
  for sig in TERM KILL; do
    left=$(_live "$g" "$@")
    [ -n "$left" ] || break
    if [ "$g" != -1 ]; then kill -s "$sig" -- "-$g" 2>/dev/null || true; fi
    # shellcheck disable=SC2086
    kill -s "$sig" $left 2>/dev/null || true
    for _ in $(seq 100); do
      [ -n "$(_live "$g" "$@")" ] || break
      sleep 0.1
    done
  done
  if [ "$g" != -1 ]; then wait "$g" 2>/dev/null || true; fi
  for p in "$@"; do wait "$p" 2>/dev/null || true; done
}

_app_cleanup() {
  local rc=$? i
  set +e
  trap '' HUP INT TERM
  # The program and the browsers first (a browser's helpers keep writing
  # into its profile after it is gone), then anything else still running
  # from the folder, such as a crash handler that left the browser's
  # session, and the servers and the display last.
  for ((i = ${#pgroups[@]} - 1; i >= 0; i--)); do _end "${pgroups[i]}"; done
  # shellcheck disable=SC2046
  _end -1 $(pgrep -f "$T/")
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do _end -1 "${pids[i]}"; done
  rm -rf "$T" 2>/dev/null || { sleep 1; rm -rf "$T" 2>/dev/null || echo "note: could not remove $T"; }
  exit "$rc"
}
trap _app_cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
fail() { echo "FAIL: $*"; exit 1; }

# Runs "$@" in the background at the head of a session and process group of
# its own, so that it ends together with everything it starts. $! is its pid.
start_group() {
  setsid "$@" &
  pgroups+=($!)
}

# Ends the group started as $1 and waits until none of it is left.
end_group() { _end "$1"; }

# A private home, configuration and runtime folder, and a display of our own.
app_begin() {
  export HOME=$T/home XDG_CONFIG_HOME=$T/config XDG_RUNTIME_DIR=$T/run
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY
  # The server picks a free display number itself and writes it once it
  # takes clients: no race with another test looking for one.
  local n=""
  Xvfb -displayfd 3 -noreset -screen 0 "${APP_SCREEN:-1280x800x24}" -nolisten tcp 3>"$T/display" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do
    { read -r n <"$T/display"; } 2>/dev/null && [ -n "$n" ] && break
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$n" ] || fail "the virtual display did not start"
  export DISPLAY=":$n"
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

# A plain HTTP server on a free port, set in port, that sends the files
# given as name=size from $T/www slowly.
slow_server() {
  port=$(free_port)
  mkdir -p "$T/www"
  python3 "$(dirname "${BASH_SOURCE[0]}")/slow_server.py" "$port" "$T/www" "$@" >/dev/null 2>&1 &
  pids+=($!)
}

# Offers slow.flv of slow_server to program $1 and takes the offer; returns
# once the download is under way, with its .part file in out. Past a few
# percent the row shows its percentage.
start_slow_download() {
  local offer
  send_text "$(channel_of "$1")" "GET /dailymotion/slow.flv HTTP/1.1\r\nHost: 127.0.0.1:$port\r\n\r\n"
  offer=$(wait_for_window '^Creat New Download$') || fail "no offer"
  xdotool windowfocus --sync "$offer"
  xdotool key Return
  out="$HOME/Downloads/0_slow.flv.part" # written under its .part name until complete
  for _ in $(seq 150); do [ -f "$out" ] && [ "$(stat -c %s "$out")" -gt 200000 ] && break; sleep 0.1; done
  [ -s "$out" ] || fail "download did not start"
}

# A self-signed certificate for 127.0.0.1 and 127.0.0.2 (a second host, as a
# site's media host) in $T/cert.pem and $T/key.pem, and a folder $T/certs
# holding just it.
make_certificate() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1,IP:127.0.0.2 -keyout "$T/key.pem" -out "$T/cert.pem" >/dev/null 2>&1 \
    || fail "openssl could not make a certificate"
  mkdir -p "$T/certs"
  cp "$T/cert.pem" "$T/certs/"
  openssl rehash "$T/certs" >/dev/null 2>&1 || fail "openssl rehash failed"
}

# Serves folder $1 over HTTPS with that certificate on a free port, set in
# port, on 127.0.0.1 and on each further address of $SERVE_ALSO, and waits
# until it answers. Standard input is the Python source of
# its handler class H, which gets port, root, cert, key and the request log
# $T/requests.log as its first five arguments.
https_server() {
  local root=$1
  {
    cat
    cat <<'PY'
import threading
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
servers = []
for a in ["127.0.0.1"] + sys.argv[6:]:
    s = http.server.ThreadingHTTPServer((a, int(port)), H)
    s.socket = ctx.wrap_socket(s.socket, server_side=True)
    servers.append(s)
for s in servers[1:]:
    threading.Thread(target=s.serve_forever, daemon=True).start()
servers[0].serve_forever()
PY
  } > "$T/server.py"
  port=$(free_port)
  # shellcheck disable=SC2086
  python3 "$T/server.py" "$port" "$root" "$T/cert.pem" "$T/key.pem" "$T/requests.log" ${SERVE_ALSO:-} \
    2>"$T/server.err" &
  pids+=($!)
  for _ in $(seq 100); do curl -sk -o /dev/null "https://127.0.0.1:$port/" && break; sleep 0.1; done
}

# Starts "$@" as a group (start_group) in a mount namespace of its own in
# which the system's certificate folder is $T/certs: Qt reads its trusted
# certificates only from fixed system folders, and nothing outside changes.
start_trusting_ours() {
  local userns=()
  [ "$(id -u)" -eq 0 ] || userns=(-r)
  start_group unshare "${userns[@]}" -m -- sh -c 'mount --bind "$1" /etc/ssl/certs && shift && exec "$@"' \
    sh "$T/certs" "$@"
}

# Starts headless Chromium with the extension of source tree $SRC on profile
# $PROFILE and waits until the extension's worker runs; sets browser_group
# and DPORT, its DevTools port.
start_chromium() {
  local dport="" sandbox=()
  [ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
  rm -f "$PROFILE/DevToolsActivePort"
  # Its helpers outlive it for a moment: the whole group is ended and waited for.
  start_group env -u DISPLAY chromium --headless=new "${sandbox[@]}" --disable-gpu --disable-quic --no-first-run \
    --no-default-browser-check --disable-background-networking --disable-component-update --disable-sync \
    --disable-features=DisableLoadExtensionCommandLineSwitch --user-data-dir="$PROFILE" \
    --host-resolver-rules="MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE 127.0.0.2" --ignore-certificate-errors \
    --autoplay-policy=no-user-gesture-required --remote-debugging-port=0 \
    --load-extension="$SRC/extension" --disable-extensions-except="$SRC/extension" \
    about:blank >"$T/chromium.log" 2>&1
  browser_group=$!
  for _ in $(seq 600); do
    [ -s "$PROFILE/DevToolsActivePort" ] && dport=$(head -1 "$PROFILE/DevToolsActivePort")
    [ -n "$dport" ] && curl -s "http://127.0.0.1:$dport/json/list" 2>/dev/null \
      | grep -q 'chrome-extension://nokafkfcjncfiijdoccmbglehcongoog/background.js' && break
    sleep 0.1
  done
  curl -s "http://127.0.0.1:$dport/json/list" 2>/dev/null | grep -q 'nokafkfcjncfiijdoccmbglehcongoog' \
    || { tail -20 "$T/chromium.log"; fail "the extension's worker never started"; }
  DPORT=$dport
}
