#!/usr/bin/env bash
# The installed desktop entry and AppStream data pass their validators.
# Usage: install_validate.sh <build> desktop|appstream. 77: validator missing.
set -euo pipefail
BUILD=$1
case $2 in
  desktop) tool=desktop-file-validate file=share/applications/strimble.desktop ;;
  appstream) tool=appstreamcli file=share/metainfo/io.github.tarnwick.Strimble.metainfo.xml ;;
  *) echo "unknown check $2"; exit 2 ;;
esac
command -v "$tool" >/dev/null || { echo "$tool is missing: skipped"; exit 77; }
T=$(mktemp -d)
trap 'rc=$?; rm -rf "$T" 2>/dev/null || true; exit $rc' EXIT
cmake --install "$BUILD" --prefix "$T/prefix" >"$T/install.log" 2>&1 || { cat "$T/install.log"; exit 1; }
if [ "$2" = desktop ]; then
  out=$(desktop-file-validate "$T/prefix/$file" 2>&1) || { echo "$out"; exit 1; }
  # Not even a hint: each one is something a menu may show wrongly.
  if [ -n "$out" ]; then echo "$out"; exit 1; fi
  # The extension ships with the program, where the guide says it is.
  [ -f "$T/prefix/share/strimble/extension/manifest.json" ] || { echo "no extension in the install"; exit 1; }
else
  appstreamcli validate --no-net --explain "$T/prefix/$file"
fi
echo "ok: $file"
