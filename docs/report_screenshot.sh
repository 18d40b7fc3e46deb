#!/bin/sh
# Writes docs/report.png: the top of the report of the shipped song as
# headless Chromium shows it. Run after a build (BUILD_DIR relative to the
# source tree, default build):
#   docs/report_screenshot.sh [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/kzt" report data/tovrik__orvanta.song -o "$work/report.html"
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$work/profile" --hide-scrollbars --force-device-scale-factor=0.6 \
  --window-size=1400,2300 --screenshot="$work/report.png" "file://$work/report.html" >/dev/null 2>&1
mkdir -p docs
cp "$work/report.png" docs/report.png
echo "docs/report.png written"
