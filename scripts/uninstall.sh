#!/usr/bin/env bash
# Removes what `cmake --install build --prefix <prefix>` wrote there (the list
# the install keeps in <prefix>/lib/strimble/installed-files.txt), and the
# entries the program itself writes for that copy: the browser host
# manifests and the autostart entry. The options in ~/.config/strimble stay.
# Usage: scripts/uninstall.sh <prefix>
set -euo pipefail
prefix=${1:?usage: $0 <prefix>}
prefix=${prefix%/}
folder=$prefix/lib/strimble
list=$folder/installed-files.txt
if [ ! -f "$list" ]; then
  echo "Nothing to remove: no install found in $prefix ($list is missing)."
  exit 0
fi
real_folder=$(realpath -e "$folder")
config=${XDG_CONFIG_HOME:-$HOME/.config}
case $config in /*) ;; *) config=$HOME/.config ;; esac

# Entries that start this copy, or a copy that is gone.
ours() {
  grep -qF "$real_folder/" "$1" && return 0
  local target
  target=$(sed -n 's/^Exec=//p; s/^ *"path": *"\(.*\)",*$/\1/p' "$1" | head -1 | sed 's/^"\(.*\)"$/\1/')
  [ -n "$target" ] && [ "${target#/}" != "$target" ] && [ ! -e "$target" ]
}
for f in "$config"/{chromium,google-chrome,BraveSoftware/Brave-Browser,vivaldi,microsoft-edge}/NativeMessagingHosts/org.tarnwick.strimble.json \
         "$HOME/.mozilla/native-messaging-hosts/org.tarnwick.strimble.json" \
         "$config/autostart/strimble.desktop"; do
  if [ -f "$f" ] && ours "$f"; then
    rm -f -- "$f" && echo "Removed: $f"
  fi
done

# The list itself is among the files: read it whole first.
mapfile -t files <"$list"
dirs=()
for f in "${files[@]}"; do
  [ -n "$f" ] || continue
  case $f in "$prefix"/*) ;; *) echo "Skipped (outside $prefix): $f"; continue ;; esac
  if [ -e "$f" ] || [ -L "$f" ]; then rm -f -- "$f"; fi
  dirs+=("$(dirname "$f")")
done
dirs+=("$folder/uactool" "$folder/Download")
# Folders left empty go too, up to the prefix.
for d in "${dirs[@]}"; do
  while [ "$d" != "$prefix" ] && [ "${d#"$prefix"/}" != "$d" ] && rmdir -- "$d" 2>/dev/null; do
    d=$(dirname "$d")
  done
done
if [ -d "$folder" ]; then
  echo "Left in place (not written by the install): $(cd "$folder" && find . -mindepth 1 | head -20 | tr '\n' ' ')"
fi
echo "Tarnwick Strimble removed from $prefix."
