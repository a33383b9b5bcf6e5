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
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/corpus"
artifacts="$(dirname "$fuzzer")/artifacts/"
mkdir -p "$artifacts"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$artifacts" -print_final_stats=1 "$work/corpus" "$seeds"
