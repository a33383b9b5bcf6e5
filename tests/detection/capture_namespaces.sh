#!/usr/bin/env bash
# The capture helper on a real network of its own: a second network
# namespace on a veth pair plays another host. Two throw-away users share
# the machine; the helper and a stand-in program run as the first. Only the
# first user's own requests and the redirects answering them may reach the
# program's channel: not the other user's, not forged segments from the
# other host, not the program's own fetches, and never their credentials.
set -u
APP_DIR=$(cd "${1:?program folder}" && pwd)
SKIP=77
skip() { echo "skip: $*"; exit $SKIP; }

[ "$(id -u)" -eq 0 ] || skip "needs root (namespaces, users)"
for tool in unshare nsenter ip useradd userdel setpriv runuser curl python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
# The users cannot reach an interpreter under root's home.
PY_USER=
for py in /usr/bin/python3 /usr/local/bin/python3; do [ -x "$py" ] && { PY_USER=$py; break; }; done
[ -n "$PY_USER" ] || skip "no python3 that other users can run"
[ -x "$APP_DIR/strimble-capture" ] || { echo "FAIL: no strimble-capture in $APP_DIR"; exit 1; }
# Everything below happens in a network that ends with this script.
if [ -z "${STRIMBLE_CAPTURE_NET:-}" ]; then
  unshare --net true 2>/dev/null || skip "cannot make a network namespace"
  exec unshare --net env STRIMBLE_CAPTURE_NET=1 "$0" "$@"
fi

T=$(mktemp -d)
pids=()
users=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  for p in "${users[@]}"; do userdel "$p" >/dev/null 2>&1; done
  rm -rf "$T"
}
trap 'cleanup || true' EXIT
failures=0
ok() { echo "ok: $*"; }
bad() { echo "FAIL: $*"; failures=$((failures + 1)); }

ip link set lo up || { echo "FAIL: cannot bring up loopback"; exit 1; }

# --- Two users nobody else knows.
A=strc$$a
B=strc$$b
for u in "$A" "$B"; do
  useradd --system --no-create-home --no-user-group --shell /bin/sh "$u" >/dev/null 2>&1 || skip "useradd failed"
  users+=("$u")
done
gid=$(id -g "$A")
chmod 711 "$T"
mkdir -p "$T/bin" "$T/runA" "$T/out"
cp "$APP_DIR/strimble-capture" "$T/bin/"
chmod 755 "$T/bin" "$T/bin/strimble-capture"
chown "$A" "$T/runA" "$T/out"
chmod 700 "$T/runA"

# --- The other host: a namespace of its own behind a veth pair.
unshare --net sleep 3600 &
peer=$!
pids+=("$peer")
in_peer() { nsenter --net="/proc/$peer/ns/net" "$@"; }
for _ in $(seq 50); do [ "$(readlink /proc/$peer/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break; sleep 0.1; done
ip link add scap0 type veth peer name scap1 netns "$peer" || { echo "FAIL: no veth pair"; exit 1; }
ip addr add 10.231.0.1/24 dev scap0 && ip link set scap0 up
in_peer ip addr add 10.231.0.2/24 dev scap1 && in_peer ip link set scap1 up && in_peer ip link set lo up
HERE_IP=10.231.0.1
PEER_IP=10.231.0.2
PORT=8001

# --- A web server here and one on the other host: /r/NAME redirects to /NAME.
cat > "$T/server.py" <<'PY'
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass
    def do_GET(self):
        if self.path.startswith("/r/"):
            self.send_response(302)
            self.send_header("Location", "http://%s/%s" % (self.headers.get("Host", ""), self.path[3:]))
            self.send_header("Set-Cookie", "s3cret=1")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "video/x-flv")
        self.send_header("Content-Length", "5")
        self.end_headers()
        self.wfile.write(b"hello")
http.server.ThreadingHTTPServer((sys.argv[1], int(sys.argv[2])), H).serve_forever()
PY
"$PY_USER" "$T/server.py" 0.0.0.0 $PORT >/dev/null 2>&1 &
pids+=($!)
nsenter --net="/proc/$peer/ns/net" "$PY_USER" "$T/server.py" 0.0.0.0 $PORT >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$PORT/" && in_peer curl -s -o /dev/null "http://$PEER_IP:$PORT/" && break
  sleep 0.1
done

# --- The program: listens on its channel, writes each text it gets to a
# file, and on SIGUSR1 fetches the URLs in $T/fetch itself.
cat > "$T/program.py" <<'PY'
import os, select, signal, socket, struct, sys, urllib.request
run, out, fetch_list, done = sys.argv[1:5]
path = "%s/PSnifferVC_SnifferVC_frmMessage.%d" % (run, os.getpid())
srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
srv.bind(path)
srv.listen(4)
log = open(out, "ab", buffering=0)
wanted = [False]
signal.signal(signal.SIGUSR1, lambda *a: wanted.__setitem__(0, True))
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}), urllib.request.HTTPRedirectHandler())
conns, bufs = [], {}
while True:
    if wanted[0]:
        wanted[0] = False
        for url in open(fetch_list).read().split():
            try:
                opener.open(url, timeout=10).read()
            except Exception:
                pass
        open(done, "a").write("x")
    try:
        ready, _, _ = select.select([srv] + conns, [], [], 0.1)
    except InterruptedError:
        continue
    for s in ready:
        if s is srv:
            c, _ = srv.accept()
            conns.append(c)
            bufs[c] = b""
            continue
        d = s.recv(65536)
        if not d:
            conns.remove(s)
            continue
        bufs[s] += d
        while len(bufs[s]) >= 4:
            n = struct.unpack("<I", bufs[s][:4])[0]
            if len(bufs[s]) < 4 + n:
                break
            log.write(bufs[s][4:4 + n] + b"\n=====\n")
            bufs[s] = bufs[s][4 + n:]
PY
GOT=$T/out/got
: > "$GOT"
chown "$A" "$GOT"
# Started by exec all the way down, so that $! is the process itself.
AS_A=(env XDG_RUNTIME_DIR="$T/runA" setpriv --reuid="$A" --regid="$gid" --clear-groups)
"${AS_A[@]}" "$PY_USER" "$T/program.py" "$T/runA" "$GOT" "$T/out/fetch" "$T/out/fetched" &
program=$!
pids+=("$program")
for _ in $(seq 100); do [ -S "$T/runA/PSnifferVC_SnifferVC_frmMessage.$program" ] && break; sleep 0.1; done
[ -S "$T/runA/PSnifferVC_SnifferVC_frmMessage.$program" ] || { echo "FAIL: the program did not start"; exit 1; }

# --- The helper, as the first user, holding only the right to capture.
"${AS_A[@]}" --inh-caps=+net_raw --ambient-caps=+net_raw "$T/bin/strimble-capture" "$program" &
pids+=($!)

fetch_as() { # user url [curl args]
  local u=$1 url=$2
  shift 2
  runuser -u "$u" -- curl -s -o /dev/null --noproxy '*' "$@" "$url"
}
seen() { grep -qF -- "$1" "$GOT"; }
# Waits for a text; a connection the helper reads only after it has closed
# cannot be told from anyone else's, so a lost one is asked again.
seen_after() { # text user url [curl args]
  local text=$1 try
  shift
  for try in 1 2 3; do
    fetch_as "$@"
    for _ in $(seq 30); do seen "$text" && return 0; sleep 0.1; done
  done
  return 1
}

ready=0
for i in $(seq 40); do
  if seen_after "GET /warm-$i " "$A" "http://127.0.0.1:$PORT/warm-$i"; then ready=1; break; fi
done
[ $ready -eq 1 ] || { echo "FAIL: the helper never delivered the user's request"; exit 1; }

# (b) Another user's request and redirect, and (c) forged segments from the
# other host: to a closed port, and a redirect both to a closed port and to
# a listening one. (d) The program's own fetches, here and on the other host.
fetch_as "$B" "http://127.0.0.1:$PORT/other-user.flv" -H "Authorization: Bearer s3cret"
fetch_as "$B" "http://127.0.0.1:$PORT/r/other-redirect.flv"
fetch_as "$B" "http://$PEER_IP:$PORT/other-veth.flv"
cat > "$T/forge.py" <<'PY'
import socket, struct, sys
src, dst = sys.argv[1], sys.argv[2]
def csum(b):
    if len(b) % 2:
        b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff
def send(sport, dport, payload):
    hdr = struct.pack("!HHIIBBHHH", sport, dport, 1000, 1, 5 << 4, 0x18, 65535, 0, 0)
    pseudo = socket.inet_aton(src) + socket.inet_aton(dst) + struct.pack("!BBH", 0, 6, len(hdr) + len(payload))
    c = csum(pseudo + hdr + payload)
    hdr = hdr[:16] + struct.pack("!H", c) + hdr[18:]
    s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_TCP)
    s.sendto(hdr + payload, (dst, 0))
port = int(sys.argv[3])
get = b"GET /dailymotion/forged-%s.flv HTTP/1.1\r\nHost: 127.0.0.1:8001\r\n\r\n"
moved = b"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:8001/dailymotion/forged-%s.flv\r\n\r\n"
send(40000, 9, get % b"closed")
send(40001, port, get % b"listening")
send(port, 40002, moved % b"redirect-closed")
send(port, port, moved % b"redirect-listening")
send(80, 40003, moved % b"redirect-80")
PY
in_peer python3 "$T/forge.py" "$PEER_IP" "$HERE_IP" "$PORT" || bad "could not forge segments"
printf '%s\n' "http://127.0.0.1:$PORT/program-own.flv" "http://127.0.0.1:$PORT/r/program-redirect.flv" \
  "http://$PEER_IP:$PORT/program-veth.flv" > "$T/out/fetch"
chmod 644 "$T/out/fetch"
kill -USR1 "$program"
for _ in $(seq 200); do [ -s "$T/out/fetched" ] && break; sleep 0.1; done
[ -s "$T/out/fetched" ] || bad "the program did not fetch"

# (a) The user's own requests, here and on the other host, and (e) the
# redirect answering one of them.
seen_after "GET /own-lo.flv " "$A" "http://127.0.0.1:$PORT/own-lo.flv" \
  -H "Authorization: Bearer s3cret" -H "Cookie: c=1" -H "X-Private: s3cret" -e "http://ref/" \
  && ok "the user's own request" || bad "the user's own request did not arrive"
seen_after "GET /own-veth.flv " "$A" "http://$PEER_IP:$PORT/own-veth.flv" \
  && ok "the user's own request to another host" || bad "the user's request to another host did not arrive"
seen_after "Location: http://127.0.0.1:$PORT/own-redirect.flv" "$A" "http://127.0.0.1:$PORT/r/own-redirect.flv" \
  && ok "the redirect on the user's own connection" || bad "the redirect answering the user did not arrive"
# Texts arrive in the order the helper reads them; once this is here,
# everything sent before it has been judged.
seen_after "GET /final-marker " "$A" "http://127.0.0.1:$PORT/final-marker" || bad "the last request did not arrive"

own=$(awk '/^GET \/own-lo.flv /,/^=====$/' "$GOT")
case "$own" in *"Cookie: c=1"*) ;; *) bad "the user's request lost its Cookie line: $own" ;; esac
case "$own" in *"Referer: http://ref/"*) ;; *) bad "the user's request lost its Referer line: $own" ;; esac
for word in other-user other-redirect other-veth forged- program-own program-redirect program-veth s3cret X-Private Authorization; do
  if seen "$word"; then bad "'$word' reached the program"; else ok "nothing with '$word' reached the program"; fi
done

if [ $failures -ne 0 ]; then
  echo "--- what the program got"
  cat "$GOT"
  exit 1
fi
echo "all passed"
exit 0
