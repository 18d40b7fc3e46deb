#!/usr/bin/env bash
# The player's writer thread's share of one core while the song plays.
#
# Usage: bench/writer_cpu.sh PLAYER [SECONDS] [SETTLE]
#   PLAYER   the built player program
#   SECONDS  length of the measured stretch (default 30)
#   SETTLE   seconds skipped first, while the writer fills the ring ahead of
#            the play cursor (default 3)
#
# Plays through SDL's dummy audio driver (SDL_AUDIODRIVER may name another,
# for instance disk or pulseaudio), reads each thread's time on the CPU from
# /proc/PID/task/*/schedstat (nanoseconds, counted at every switch) at the
# start and the end of the stretch, and prints it as a percentage of the
# stretch's wall time; the whole run from start is printed too. The clock-tick
# user and system times in .../stat are sampled 100 times a second, which on a
# thread that wakes briefly 50 times a second can be off by a factor of two
# either way; they are used only where schedstat is missing.
set -euo pipefail
player=${1:?usage: bench/writer_cpu.sh PLAYER [SECONDS] [SETTLE]}
seconds=${2:-30}
settle=${3:-3}
# Units of the figures thread_times prints, per second.
if [ -r /proc/self/schedstat ]; then
  ticks=1000000000
else
  ticks=$(getconf CLK_TCK)
fi

# NAME TIME per thread of process $1, in 1/$ticks seconds.
thread_times() {
  for task in /proc/"$1"/task/*; do
    local comm stat
    comm=$(cat "$task/comm" 2>/dev/null) || continue
    if [ "$ticks" = 1000000000 ]; then
      stat=$(cat "$task/schedstat" 2>/dev/null) || continue
      echo "$comm ${stat%% *}"
      continue
    fi
    stat=$(cat "$task/stat" 2>/dev/null) || continue
    # Fields after the parenthesised name: utime is field 14, stime 15.
    stat=${stat##*) }
    set -- $stat
    echo "$comm $(( ${12} + ${13} ))"
  done | sort
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Standard input stays open and silent, so no key ends the run early.
SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} "$player" < <(sleep $((seconds + settle + 10))) >/dev/null &
pid=$!
start=$(date +%s.%N)
sleep "$settle"
thread_times "$pid" >"$work/before"
settled=$(date +%s.%N)
sleep "$seconds"
thread_times "$pid" >"$work/after"
end=$(date +%s.%N)
kill -TERM "$pid"
wait "$pid" || true

awk -v ticks="$ticks" -v stretch="$(awk -v a="$settled" -v b="$end" 'BEGIN {print b - a}')" \
    -v whole="$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')" '
  FNR == NR { before[$1] = $2; next }
  {
    printf "%-16s %6.3f %% of a core over %.1f s after %s s (%6.3f %% over the whole %.1f s)\n",
      $1, 100 * ($2 - before[$1]) / ticks / stretch, stretch, settle, 100 * $2 / ticks / whole, whole
  }' settle="$settle" "$work/before" "$work/after"
