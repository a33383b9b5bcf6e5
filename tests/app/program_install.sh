#!/usr/bin/env bash
# An install into a temporary prefix: the files land where the desktop looks
# for them, the launcher in bin/ starts the program from lib/strimble on a
# virtual display, and the uninstall removes all of it, the host manifests and
# the autostart entry included, and nothing else.
set -euo pipefail
BUILD=$1
SRC=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/lib.sh"
app_begin

P=$T/prefix
mkdir -p "$P/share/applications"
echo "[Desktop Entry]" >"$P/share/applications/other.desktop" # not ours: must stay
cmake --install "$BUILD" --prefix "$P" >"$T/install.log" 2>&1 || { cat "$T/install.log"; fail "cmake --install"; }

for f in bin/strimble lib/strimble/strimble lib/strimble/Core.dll lib/strimble/avformat.dll \
         lib/strimble/closeme.exe lib/strimble/strimble-capture lib/strimble/strimble-nativehost \
         lib/strimble/setting.ini lib/strimble/guide.html share/applications/strimble.desktop \
         share/icons/hicolor/scalable/apps/strimble.svg share/metainfo/io.github.tarnwick.Strimble.metainfo.xml; do
  [ -e "$P/$f" ] || fail "$f not installed"
done
[ -d "$P/lib/strimble/uactool" ] && [ -d "$P/lib/strimble/Download" ] || fail "program folder's subfolders missing"
[ "$(readlink -f "$P/bin/strimble")" = "$(readlink -f "$P/lib/strimble/strimble")" ] || fail "bin/strimble leads elsewhere"
grep -qx "Exec=$P/bin/strimble" "$P/share/applications/strimble.desktop" || fail "desktop entry Exec"
# Each PNG is the size its folder says.
for s in 16 22 24 32 48 64 128 256; do
  png=$P/share/icons/hicolor/${s}x${s}/apps/strimble.png
  [ -f "$png" ] || fail "no ${s}px icon"
  dims=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$png")
  [ "$dims" = "${s}x${s}" ] || fail "${s}px icon is $dims"
done
getcap "$P/lib/strimble/strimble-capture" 2>/dev/null | grep -q cap_net_raw && fail "capture capability granted silently"
echo "ok: installed files"

# Browser folders, so that the program has manifests to write for its host.
mkdir -p "$XDG_CONFIG_HOME/chromium" "$HOME/.mozilla"
start_group "$P/bin/strimble"
p=$!
wait_for_window '^Tarnwick Strimble$' >/dev/null || fail "no main window from bin/strimble"
grep -q "^RunDay=$(date +%m-%d-%Y)" "$P/lib/strimble/setting.ini" || fail "the installed setting.ini was not used"
echo "ok: bin/strimble shows the main window"
end_group "$p"

# What the program writes for itself, in case this run wrote none of it.
host=$(realpath "$P/lib/strimble/strimble-nativehost")
manifests=("$XDG_CONFIG_HOME/chromium/NativeMessagingHosts/org.tarnwick.strimble.json"
           "$HOME/.mozilla/native-messaging-hosts/org.tarnwick.strimble.json")
for m in "${manifests[@]}"; do
  mkdir -p "$(dirname "$m")"
  [ -f "$m" ] || printf '{\n    "name": "org.tarnwick.strimble",\n    "path": "%s",\n    "type": "stdio"\n}\n' "$host" >"$m"
done
mkdir -p "$XDG_CONFIG_HOME/autostart"
printf '[Desktop Entry]\nType=Application\nName=Tarnwick Strimble\nExec="%s"\n' \
  "$(realpath "$P/lib/strimble/strimble")" >"$XDG_CONFIG_HOME/autostart/strimble.desktop"
# Another copy's manifest for a program that still exists stays.
mkdir -p "$XDG_CONFIG_HOME/vivaldi/NativeMessagingHosts"
printf '{\n    "path": "%s",\n    "type": "stdio"\n}\n' "$(command -v sh)" \
  >"$XDG_CONFIG_HOME/vivaldi/NativeMessagingHosts/org.tarnwick.strimble.json"

"$SRC/scripts/uninstall.sh" "$P" >"$T/uninstall.log" 2>&1 || { cat "$T/uninstall.log"; fail "uninstall"; }
left=$(cd "$P" && find . -mindepth 1 ! -path ./share ! -path ./share/applications ! -path ./share/applications/other.desktop)
[ -z "$left" ] || fail "left after uninstall: $left"
[ -f "$P/share/applications/other.desktop" ] || fail "a file the install did not write was removed"
for m in "${manifests[@]}" "$XDG_CONFIG_HOME/autostart/strimble.desktop"; do
  [ ! -e "$m" ] || fail "$m left after uninstall"
done
[ -f "$XDG_CONFIG_HOME/vivaldi/NativeMessagingHosts/org.tarnwick.strimble.json" ] || fail "another copy's manifest removed"
echo "ok: uninstall"
echo "1 passed, 0 failed"
