#!/bin/sh
# Runs one fuzz target for a bounded time on a copy of its seed corpus, so
# that the committed corpus never grows. A crash input is kept beside the
# build and its path printed.
# usage: run_fuzz.sh fuzzer seed-folder seconds
set -eu
fuzzer=$1
seeds=$2
seconds=$3
work=$(mktemp -d)
pid=
# Ends the target and waits for it before its folder goes; the removal
# never changes the result.
cleanup() {
  rc=$?
  set +e
  trap '' HUP INT TERM
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work" 2>/dev/null; }
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir "$work/corpus" "$work/tmp"
artifacts="$(dirname "$fuzzer")/artifacts/"
mkdir -p "$artifacts"
# What the target puts in the temporary folder goes with the copy, even
# when a crash skips its own clean-up.
TMPDIR=$work/tmp "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$artifacts" -print_final_stats=1 "$work/corpus" "$seeds" &
pid=$!
rc=0
wait "$pid" || rc=$?
pid=
exit "$rc"
