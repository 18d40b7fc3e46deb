#!/usr/bin/env bash
# Runs every fuzz target for a bounded time from its committed seed corpus.
#
#   tests/fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET]
#
# New inputs go to a scratch directory, never into the committed corpus.
# Exits 1 when any target finds something (a crash, a sanitizer report, a
# broken property, a leak or an input slower than the time-out); the input
# that did it is kept and printed in hex. Add it to
# tests/fuzz/corpus/<target>/ so that the normal test suite replays it.
set -uo pipefail

build=${1:?usage: run.sh BUILD_DIR [SECONDS_PER_TARGET]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kzt-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Song sources may ask for the largest modules the format allows; keep the
# inputs short so that no single one takes seconds.
declare -A max_len=([module_render]=8192 [song_compile]=2048 [decompile_roundtrip]=8192)

failed=0
for target in module_render song_compile decompile_roundtrip; do
  echo "--- fuzz_${target}: ${seconds} s"
  mkdir -p "$scratch/$target/new" "$scratch/$target/found"
  "$build/fuzz_${target}" "$scratch/$target/new" "$here/corpus/$target" \
    -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=20 -rss_limit_mb=3072 \
    -artifact_prefix="$scratch/$target/found/" -print_final_stats=1 \
    >"$scratch/$target/log" 2>&1
  status=$?
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$scratch/$target/log" || true
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$scratch/$target/found")" ]; then
    failed=1
    echo "fuzz_${target}: FINDING (exit status $status)"
    tail -n 60 "$scratch/$target/log"
    for input in "$scratch/$target/found"/*; do
      [ -e "$input" ] || continue
      echo "input $(basename "$input") ($(stat -c %s "$input") bytes):"
      od -An -tx1 -v "$input" | head -n 64
    done
  else
    echo "fuzz_${target}: no finding"
  fi
done
exit "$failed"
