#!/bin/sh
# Installs the build into a temporary prefix, builds the examples of
# examples/embed against it out of tree, once through find_package and once
# through pkg-config, and runs them: the precalc example's WAV must be the
# module tool's, byte for byte, and the visualiser, playing through SDL's
# disk driver, must print the bars and the kicks.
#   install_check.sh BUILD_DIR SOURCE_DIR KZT_TOOL MODULE CMAKE
set -eu
build=$1 source=$2 tool=$3 module=$4 cmake=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/include/kzt/kzt.h"

"$cmake" -S "$source/examples/embed" -B "$work/by-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
"$cmake" --build "$work/by-cmake" >/dev/null

mkdir "$work/by-pkg-config"
cp "$source/examples/embed/Makefile" "$source/examples/embed/"*.c "$work/by-pkg-config/"
libdir=$(dirname "$(find "$prefix" -name kzt.pc)")
PKG_CONFIG_PATH=$libdir make -s -C "$work/by-pkg-config" >/dev/null
libs=$(dirname "$libdir")

"$tool" render "$module" -o "$work/reference.wav"
song=$source/data/tovrik__orvanta.song
for way in by-cmake by-pkg-config; do
  LD_LIBRARY_PATH=$libs "$work/$way/precalc" "$module" "$work/$way.wav" >/dev/null 2>&1
  cmp "$work/reference.wav" "$work/$way.wav"
  # Three seconds from bar 32, where the kick plays.
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/$way.raw" LD_LIBRARY_PATH=$libs \
    "$work/$way/visualiser" "$song" 3 32 >"$work/$way.txt" 2>/dev/null
  grep -q "bar 32" "$work/$way.txt"
  grep -q "bar 33" "$work/$way.txt"
  test "$(grep -c KICK "$work/$way.txt")" -ge 4
done
echo "the examples build and play against the installed package"
