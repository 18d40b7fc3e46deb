#!/bin/sh
# Writes docs/report.png: the top of the report of the shipped song as
# headless Chromium shows it. Run after a build (BUILD_DIR relative to the
# source tree, default build):
#   docs/report_screenshot.sh [BUILD_DIR [SONG PNG]]
# With SONG and PNG it shows that song's report in PNG instead (the whole
# page is taller than the picture: the top 2300 px at 0.6 scale).
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
song=${2:-data/tovrik__orvanta.song}
png=${3:-docs/report.png}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/kzt" report "$song" -o "$work/report.html"
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$work/profile" --hide-scrollbars --force-device-scale-factor=0.6 \
  --window-size=1400,2300 --screenshot="$work/report.png" "file://$work/report.html" >/dev/null 2>&1
mkdir -p "$(dirname "$png")"
cp "$work/report.png" "$png"
echo "$png written"
