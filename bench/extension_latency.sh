#!/usr/bin/env bash
# Latency from the browser's request (seen by the extension) to the program's
# size query at the server, over a few runs of the HTTPS end-to-end scenario.
# Usage: bench/extension_latency.sh [program folder, default build/app] [runs, default 3]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
APP_DIR=${1:-$ROOT/build/app}
RUNS=${2:-3}
figures=()
for i in $(seq "$RUNS"); do
  line=$("$ROOT/tests/app/program_extension.sh" "$APP_DIR" 2>&1 | grep -m1 'browser request to size query' || true)
  [ -n "$line" ] && figures+=("$(echo "$line" | sed 's/.*: \([0-9.]*\) ms/\1/')")
done
[ ${#figures[@]} -gt 0 ] || { echo "extension latency: no run produced a figure"; exit 1; }
printf '%s\n' "${figures[@]}" | sort -n | awk '{a[NR]=$1} END {printf "extension latency: browser request to size query, median %.1f ms over %d runs (min %.1f, max %.1f)\n", a[int((NR+1)/2)], NR, a[1], a[NR]}'
