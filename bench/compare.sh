#!/usr/bin/env bash
# Compares rendering speed and memory of the working tree against a base
# commit, and checks that both produce the same bytes.
#
# Usage: bench/compare.sh [BASE] [RUNS]
#   BASE  commit to compare against (default a8cb142, where the speed work
#         started); built in a temporary git worktree
#   RUNS  timed runs of each program on each input (default 5)
#   COMPACT=1 in the environment builds the working tree as the compact
#         build (-DKZT_COMPACT=ON, cmake/Compact.cmake) instead
#
# Inputs: the shipped song through `renderer` and through `kzt render`, and
# the busy module (bench/busy.song) through `kzt render`. The working tree's
# kzt compiles both sources once; the base renderer is rebuilt around that
# same song module, so every program renders identical inputs. Old and new runs
# are interleaved so that load from elsewhere affects both alike. Printed per
# input: the median wall time of each build, the ratio new/old, real-time
# factors, peak resident memory (GNU time) and the SHA-256 of every output,
# then the fastest run of each build and their ratio: on a shared or virtual
# machine, load from elsewhere only ever adds time, so the fastest runs vary
# least from one comparison to the next.
# When the new kzt knows --threads, its runs above use one thread (kzt's
# default is every core), and so do the base's when it knows the option too;
# the song and the busy module are also rendered with 2 threads, compared
# with the single-thread time and, when the base knows the option, with the
# base on 2 threads.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
base=${1:-a8cb142}
runs=${2:-5}

[ -x /usr/bin/time ] || { echo "compare.sh needs GNU time: apt-get install -y time" >&2; exit 1; }

work=$(mktemp -d)
cleanup() {
  git -C "$root" worktree remove --force "$work/base" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

build() {  # SOURCE_DIR BUILD_DIR [CMAKE OPTION...]
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKZT_BUILD_TESTS=OFF -DKZT_BUILD_PLAYER=OFF "${@:3}" \
    >/dev/null
  cmake --build "$2" -j"$(nproc)" --target renderer kzt >/dev/null
}

echo "building base $base and the working tree ..."
if [ "${COMPACT:-0}" = 1 ]; then
  new=$root/build-compare-compact
  build "$root" "$new" -DKZT_COMPACT=ON
else
  new=$root/build-compare
  build "$root" "$new"
fi
old=$work/base/build-compare
mkdir -p "$work/out"
# Every build renders the same inputs: the song and the busy module compiled
# once, by the working tree's kzt. Both renderers embed that song module, so
# the base renderer does not depend on what its own song and compiler make.
"$new/tools/kzt" compile "$root/bench/busy.song" -o "$work/busy.kzt" >/dev/null
"$new/tools/kzt" compile "$root/data/tovrik__orvanta.song" -o "$work/song.kzt" >/dev/null
cmp -s "$new/tovrik__orvanta.kzt" "$work/song.kzt" ||
  { echo "the working tree's renderer does not embed the song as kzt compiles it" >&2; exit 1; }
git worktree add --detach "$work/base" "$base" >/dev/null 2>&1
build "$work/base" "$old"
[ -f "$old/tovrik__orvanta.kzt" ] ||
  { echo "base $base keeps its song module elsewhere; cannot give it the same song" >&2; exit 1; }
# Replace the base's compiled song by the shared one (newer than its inputs,
# so the build keeps it) and embed it again.
cp "$work/song.kzt" "$old/tovrik__orvanta.kzt"
touch "$old/tovrik__orvanta.kzt"
cmake --build "$old" -j"$(nproc)" --target renderer >/dev/null
cmp -s "$old/tovrik__orvanta.kzt" "$work/song.kzt" ||
  { echo "the base build did not keep the shared song module" >&2; exit 1; }

threads_supported=0
one_thread=()
if "$new/tools/kzt" render --help 2>/dev/null | grep -q -- '--threads'; then
  threads_supported=1
  one_thread=(--threads 1)
fi
base_threads=0
base_one_thread=()
if [ "$threads_supported" = 1 ] && "$old/tools/kzt" render --help 2>/dev/null | grep -q -- '--threads'; then
  base_threads=1
  base_one_thread=(--threads 1)
fi

# run NAME OUTPUT COMMAND...: one timed run; appends "seconds kilobytes" to
# $work/NAME.times and keeps the output's hash in $work/NAME.sha.
run() {
  local name=$1 output=$2
  shift 2
  local start end
  start=$(date +%s.%N)
  (cd "$work/out" && /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null)
  end=$(date +%s.%N)
  local kb
  kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}') $kb" >>"$work/$name.times"
  sha256sum "$work/out/$output" | cut -d' ' -f1 >"$work/$name.sha"
}

fastest() {  # NAME: the shortest time of its runs
  awk '{print $1}' "$work/$1.times" | sort -g | head -1
}

median() {  # column of $work/NAME.times
  awk -v c="$2" '{print $c}' "$work/$1.times" | sort -g |
    awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'
}

echo "timing $runs runs of each, interleaved (load average $(cut -d' ' -f1-3 /proc/loadavg)) ..."
for ((i = 1; i <= runs; i++)); do
  run song_renderer_old tovrik__orvanta.wav "$old/renderer/renderer"
  run song_renderer_new tovrik__orvanta.wav "$new/renderer/renderer"
  run song_kzt_old song.wav "$old/tools/kzt" render "$work/song.kzt" -o song.wav "${base_one_thread[@]}"
  run song_kzt_new song.wav "$new/tools/kzt" render "$work/song.kzt" -o song.wav "${one_thread[@]}"
  run busy_kzt_old busy.wav "$old/tools/kzt" render "$work/busy.kzt" -o busy.wav "${base_one_thread[@]}"
  run busy_kzt_new busy.wav "$new/tools/kzt" render "$work/busy.kzt" -o busy.wav "${one_thread[@]}"
  if [ "$threads_supported" = 1 ]; then
    run song_kzt_t2 song.wav "$new/tools/kzt" render "$work/song.kzt" -o song.wav --threads 2
    run busy_kzt_t2 busy.wav "$new/tools/kzt" render "$work/busy.kzt" -o busy.wav --threads 2
  fi
  if [ "$base_threads" = 1 ]; then
    run song_kzt_old_t2 song.wav "$old/tools/kzt" render "$work/song.kzt" -o song.wav --threads 2
    run busy_kzt_old_t2 busy.wav "$old/tools/kzt" render "$work/busy.kzt" -o busy.wav --threads 2
  fi
done

audio_seconds() { awk -v b="$(stat -c %s "$work/out/$1")" 'BEGIN {printf "%.2f", (b - 44) / 176400}'; }
song_audio=$(audio_seconds song.wav)
busy_audio=$(audio_seconds busy.wav)

status=0
report() {  # LABEL OLD NEW AUDIO_SECONDS
  local to tn mo mn so sn
  to=$(median "$2" 1); tn=$(median "$3" 1)
  mo=$(median "$2" 2); mn=$(median "$3" 2)
  so=$(cat "$work/$2.sha"); sn=$(cat "$work/$3.sha")
  printf '\n%s (%s s of audio)\n' "$1" "$4"
  printf '  %-6s median %7.3f s  %6.1f x real time  peak %6.1f MB  sha256 %s\n' \
    old "$to" "$(awk -v a="$4" -v t="$to" 'BEGIN {print a / t}')" "$(awk -v k="$mo" 'BEGIN {print k / 1024}')" "$so"
  printf '  %-6s median %7.3f s  %6.1f x real time  peak %6.1f MB  sha256 %s\n' \
    new "$tn" "$(awk -v a="$4" -v t="$tn" 'BEGIN {print a / t}')" "$(awk -v k="$mn" 'BEGIN {print k / 1024}')" "$sn"
  printf '  time new/old %.3f  (speed-up %.2f x)\n' "$(awk -v a="$tn" -v b="$to" 'BEGIN {print a / b}')" \
    "$(awk -v a="$tn" -v b="$to" 'BEGIN {print b / a}')"
  local fo fn
  fo=$(fastest "$2"); fn=$(fastest "$3")
  printf '  fastest runs: old %.3f s, new %.3f s  (speed-up %.2f x)\n' "$fo" "$fn" \
    "$(awk -v a="$fn" -v b="$fo" 'BEGIN {print b / a}')"
  if [ "$so" = "$sn" ]; then echo "  output identical"; else echo "  OUTPUT DIFFERS"; status=1; fi
}

printf '\nload average after the runs: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
echo "base $base ($(git rev-parse --short "$base")) against the working tree ($(git rev-parse --short HEAD)$(git diff --quiet HEAD || echo ', with changes'))"
report "song, renderer" song_renderer_old song_renderer_new "$song_audio"
report "song, kzt render${one_thread[*]:+ ${one_thread[*]}}" song_kzt_old song_kzt_new "$song_audio"
report "busy module, kzt render${one_thread[*]:+ ${one_thread[*]}}" busy_kzt_old busy_kzt_new "$busy_audio"
if [ "$base_threads" = 1 ]; then
  report "song, kzt render --threads 2" song_kzt_old_t2 song_kzt_t2 "$song_audio"
  report "busy module, kzt render --threads 2" busy_kzt_old_t2 busy_kzt_t2 "$busy_audio"
fi
if [ "$threads_supported" = 1 ]; then
  report "song, kzt render: --threads 1 (old) against --threads 2 (new)" song_kzt_new song_kzt_t2 "$song_audio"
  report "busy module, kzt render: --threads 1 (old) against --threads 2 (new)" busy_kzt_new busy_kzt_t2 "$busy_audio"
fi
# Every build, program and thread count must give the same bytes per input.
for input in song busy; do
  if [ "$(cat "$work/$input"_*.sha | sort -u | wc -l)" = 1 ]; then
    echo "every $input output: sha256 $(cat "$work/$input"_kzt_new.sha)"
  else
    echo "$input outputs DIFFER between builds, programs or thread counts"; status=1
  fi
done
exit "$status"
