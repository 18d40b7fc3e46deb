#!/usr/bin/env bash
# The project's two commands. Each installs the Debian packages it needs
# (setup/packages.txt, through setup/deps.sh), then configures and builds in
# build/.
#
#   ./build.sh render   builds the renderer and writes tovrik__orvanta.wav here
#   ./build.sh test     builds everything (player, tools, tests) and runs every test
#   ./build.sh compact  builds the renderer and the player for size into build/compact/ and packs
#                       each into one self-extracting file (renderer.packed, player.packed)
#   ./build.sh windows  cross-builds renderer.exe, player.exe and kzt.exe into build-windows/
#   ./build.sh web      builds kzt.wasm (the engine for the song page of kzt web) into build-web/
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
cd "$root"

jobs="$(nproc 2>/dev/null || echo 2)"
configure() {
  local generator=()
  # Ninja when the machine has it, unless build/ was set up with another generator.
  if [ ! -f build/CMakeCache.txt ] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
  cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=Release "$@"
}

# The compact build (cmake/Compact.cmake) in build/compact/: the programs,
# their packed files and the tests of both.
compact() {
  local generator=()
  if [ ! -f build/compact/CMakeCache.txt ] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
  cmake --preset compact "${generator[@]}"
  cmake --build --preset compact -j"$jobs"
}

# kzt.wasm in build-web/: the engine, the song compiler and the C API for the
# page of `kzt web`. It needs no program of the native build; the native kzt
# embeds it when it is configured after it.
build_web() {
  cmake --preset web
  cmake --build --preset web -j"$jobs"
}

case "${1-}" in
  render)
    setup/deps.sh build
    configure
    cmake --build build -j"$jobs" --target renderer
    build/renderer/renderer
    ;;
  test)
    setup/deps.sh build player test measure browser sound-server web
    build_web
    # Every optional part is required here: a missing library fails the
    # configure step instead of quietly leaving its tests out.
    configure -DKZT_REQUIRE_ALL=ON
    cmake --build build -j"$jobs"
    ctest --test-dir build --no-tests=error --output-on-failure -j"$jobs"
    # The compact build against the golden outputs: its engine, its programs
    # and their packed files.
    compact
    ctest --preset compact --no-tests=error -j"$jobs"
    ;;
  compact)
    setup/deps.sh build player test
    compact
    ;;
  windows)
    setup/deps.sh build windows
    # The song module is compiled by the native module tool.
    configure
    cmake --build build -j"$jobs" --target kzt embed_bytes
    cmake --preset windows
    cmake --build --preset windows -j"$jobs"
    ls -l build-windows/renderer/renderer.exe build-windows/player/player.exe build-windows/tools/kzt.exe
    ;;
  web)
    setup/deps.sh build web
    build_web
    ls -l build-web/web/kzt.wasm
    ;;
  *)
    echo "usage: ./build.sh render|test|compact|windows|web" >&2
    exit 2
    ;;
esac
