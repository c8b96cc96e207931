#!/usr/bin/env bash
# Saves a PNG of the Keltrin window on a virtual X display.
#   tools/screenshot.sh [SECONDS] [OUT.png] [-- PROGRAM ARGS...]
# SCREEN=WIDTHxHEIGHT sets the display's size (1600x1000), which a portrait window needs taller.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
seconds=${1:-5}
out=${2:-$here/screenshot.png}
shift $(( $# > 2 ? 2 : $# ))
[ "${1:-}" = "--" ] && shift
program=("$@")
[ ${#program[@]} -gt 0 ] || program=("$build/bin/keltrin")
# xcb rather than offscreen: Qt Quick Controls' Material style draws its backgrounds with
# OpenGL effects that only a real (here: virtual, Mesa-rendered) display shows.
exec xvfb-run -a -s "-screen 0 ${SCREEN:-1600x1000}x24" \
  "$build/bin/keltrin-screenshot" --after "$seconds" --out "$out" -- "${program[@]}"
