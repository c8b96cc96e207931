#!/usr/bin/env bash
# Renders the UI kit's gallery on a virtual display: one PNG per sheet of elements.
#   tools/kit_gallery.sh [OUT_FOLDER]        (default: build/gallery)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
out=${1:-$build/gallery}
# A real (virtual) display rather than offscreen: the Material style's shadows need OpenGL.
exec xvfb-run -a -s "-screen 0 1280x1400x24" "$build/bin/keltrin-kit-gallery" --out "$out"
