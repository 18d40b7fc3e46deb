#!/usr/bin/env bash
# The compact programs' sizes against the budget in bench/size_budget.txt:
# for the renderer and the player of a compact build (./build.sh compact),
# the stripped program, the same after xz -9e and the packed file, then the
# packed player against its budget. Fails, naming both figures, when the
# packed player is larger than the budget, so that growth is seen the day
# it lands.
#
# Usage: bench/size.sh [BUILD_DIR]   (default build/compact)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/compact}
budget=$(sed -n 's/^player\.packed[[:space:]]\{1,\}\([0-9]\{1,\}\).*/\1/p' bench/size_budget.txt)
[ -n "$budget" ] || { echo "size.sh: no player.packed line in bench/size_budget.txt" >&2; exit 2; }

printf '%-10s %10s %10s %10s\n' program stripped "xz -9e" packed
for program in renderer player; do
  binary=$dir/$program/$program
  packed=$dir/$program.packed
  [ -f "$binary" ] && [ -f "$packed" ] || { echo "size.sh: $binary or $packed is missing (./build.sh compact)" >&2; exit 2; }
  printf '%-10s %10d %10d %10d\n' "$program" "$(wc -c <"$binary")" "$(xz -9e -c "$binary" | wc -c)" "$(wc -c <"$packed")"
done
size=$(wc -c <"$dir/player.packed")
if [ "$size" -gt "$budget" ]; then
  echo "FAILED: the packed player is $size bytes, over its budget of $budget bytes (bench/size_budget.txt) by $((size - budget))"
  exit 1
fi
echo "the packed player is $size bytes, within its budget of $budget bytes ($((budget - size)) to spare)"
