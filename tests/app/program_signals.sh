#!/usr/bin/env bash
# The system's stop signals end the program the way Exit does, without the
# exit prompt: the capture helper ended, the browser host manifests, the
# "monitor on" marker and the message channel removed, a running download
# stopped, and nothing of the program folder left running.
set -euo pipefail
APP_DIR=$1
source "$(dirname "$0")/lib.sh"
app_begin

slow_server slow.flv=3000000
for _ in $(seq 100); do curl -s -o /dev/null -r 0-0 "http://127.0.0.1:$port/x" && break; sleep 0.1; done

app_copy_program "$APP_DIR"
cp "$APP_DIR/strimble-nativehost" "$PROG/"
sed -i 's/^Close to system tray=1/Close to system tray=0/' "$PROG/setting.ini"
# Browsers present, so that the monitor registers its host with them.
mkdir -p "$XDG_CONFIG_HOME/chromium" "$HOME/.mozilla"
manifests=("$XDG_CONFIG_HOME/chromium/NativeMessagingHosts/org.tarnwick.strimble.json"
           "$HOME/.mozilla/native-messaging-hosts/org.tarnwick.strimble.json")
can_capture=0
if [ "$(id -u)" -eq 0 ] || getcap "$APP_DIR/strimble-capture" 2>/dev/null | grep -q cap_net_raw; then
  can_capture=1
fi

passed=0
for sig in TERM INT HUP; do
  start_group "$PROG/strimble"
  p=$!
  wait_for_window '^Tarnwick Strimble$' >/dev/null || fail "$sig: no main window"
  wait_for_channel $p
  marker=$XDG_RUNTIME_DIR/strimble-browser-hook.$p
  for _ in $(seq 100); do [ -e "$marker" ] && break; sleep 0.1; done
  [ -e "$marker" ] || fail "$sig: the monitor did not come on"
  for m in "${manifests[@]}"; do [ -f "$m" ] || fail "$sig: no host manifest $m"; done
  if [ $can_capture -eq 1 ]; then
    pgrep -f "^$PROG/strimble-capture" >/dev/null || fail "$sig: no capture helper running"
  fi

  out=""
  if [ "$sig" = TERM ]; then
    # A download still running when the signal comes.
    start_slow_download $p
  fi

  kill -s "$sig" "$p"
  for _ in $(seq 200); do [ -n "$(_live -1 "$p")" ] || break; sleep 0.1; done
  [ -z "$(_live -1 "$p")" ] || fail "SIG$sig did not end the program"
  # Ended by its own shutdown, not by the signal.
  rc=0
  wait "$p" || rc=$?
  [ $rc -eq 0 ] || fail "SIG$sig: the program ended with status $rc"
  [ ! -e "$(channel_of $p)" ] || fail "SIG$sig: the message channel is left"
  [ ! -e "$marker" ] || fail "SIG$sig: the monitor marker is left"
  for m in "${manifests[@]}"; do [ ! -e "$m" ] || fail "SIG$sig: host manifest $m is left"; done
  for _ in $(seq 100); do
    pgrep -f "^$PROG/" >/dev/null || break
    sleep 0.1
  done
  if pgrep -fa "^$PROG/"; then fail "SIG$sig: processes left behind"; fi
  if [ -n "$out" ]; then
    s1=$(stat -c %s "$out"); sleep 1; s2=$(stat -c %s "$out")
    [ "$s1" -eq "$s2" ] || fail "SIG$sig: the download went on"
    rm -f "$out"
  fi
  echo "ok: SIG$sig ends the program in order"
  passed=$((passed + 1))
done
echo "$passed passed, 0 failed"
