#!/usr/bin/env bash
# Without XDG_RUNTIME_DIR and with the fallback folder not safely ours, the
# program says so and runs without the browser monitor, instead of ending
# silently; nothing of it lands in the folder it refused.
set -euo pipefail
APP_DIR=$1
source "$(dirname "$0")/lib.sh"
app_begin
app_copy_program "$APP_DIR"

# Qt's own fallback for it goes under TMPDIR, inside our folder.
unset XDG_RUNTIME_DIR
export XDG_CACHE_HOME=$T/cache
mkdir -p "$XDG_CACHE_HOME"
if [ "$(id -u)" -eq 0 ]; then
  # Another user made the folder first.
  mkdir -m 0700 "$XDG_CACHE_HOME/strimble-runtime"
  chown 65534:65534 "$XDG_CACHE_HOME/strimble-runtime"
  how="taken by another user"
else
  chmod 0777 "$XDG_CACHE_HOME"
  how="in a folder open to all"
fi

start_group "$PROG/strimble"
p=$!
box=$(wait_for_window '^Strimble$') || fail "no message about the missing folder"
xdotool windowfocus --sync "$box"
xdotool key Return
wait_for_window '^Tarnwick Strimble$' >/dev/null || fail "the program did not go on after the message"
sleep 3 # past the monitor's delayed start
kill -0 "$p" 2>/dev/null || fail "the program ended"
[ -z "$(find "$T" -name 'PSnifferVC_SnifferVC_frmMessage.*' 2>/dev/null)" ] || fail "a channel was made"
[ -z "$(find "$XDG_CACHE_HOME" -mindepth 1 -not -path "$XDG_CACHE_HOME/strimble-runtime" 2>/dev/null)" ] \
  || fail "something was put into the refused folder"
kill -s TERM "$p"
for _ in $(seq 200); do [ -n "$(_live -1 "$p")" ] || break; sleep 0.1; done
[ -z "$(_live -1 "$p")" ] || fail "the program did not end"
echo "ok: fallback folder $how: message, then running without the monitor"
echo "1 passed, 0 failed"
