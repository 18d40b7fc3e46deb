#!/usr/bin/env bash
# Times the renderer on the whole embedded song and prints the median of
# several runs and the speed as a multiple of real time.
# Usage: bench/render_song.sh [RUNS]   (default 5; builds into build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKZT_BUILD_TESTS=OFF -DKZT_BUILD_PLAYER=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target renderer >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
times=()
for ((i = 1; i <= runs; i++)); do
  start=$(date +%s.%N)
  (cd "$work" && "$OLDPWD/build-bench/renderer/renderer" >/dev/null)
  end=$(date +%s.%N)
  times+=("$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')")
done
bytes=$(stat -c %s "$work/tovrik__orvanta.wav")
audio=$(awk -v b="$bytes" 'BEGIN {printf "%.2f", (b - 44) / 176400}')
median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}')
printf 'runs            %d\n' "$runs"
printf 'runs (s)        %s\n' "${times[*]}"
printf 'audio           %.2f s\n' "$audio"
printf 'median render   %.3f s\n' "$median"
printf 'speed           %.1f x real time\n' "$(awk -v a="$audio" -v m="$median" 'BEGIN {print a / m}')"
