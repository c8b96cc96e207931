#!/usr/bin/env bash
# Renders the kit's pictures from their SVG sources in tools/assets/pictures/ into
# keltrin2/assets/ (images/, banners/en/, ktrlogo.png). All of them are drawn for this project.
# Needs rsvg-convert (librsvg2-bin); the build uses the PNG files this writes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
assets="$here/../../keltrin2/assets"
src="$here/pictures"
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing: apt-get install librsvg2-bin" >&2; exit 1; }
mkdir -p "$assets/images" "$assets/banners/en"
rsvg-convert -w 256 -h 256 "$src/ktrlogo.svg" -o "$assets/ktrlogo.png"
rsvg-convert -w 256 -h 256 "$src/unknown_user.svg" -o "$assets/images/unknown_user.png"
rsvg-convert -w 256 -h 256 "$src/car.svg" -o "$assets/images/car.png"
# The banners are pictures without words, so the English folder serves every language.
for banner in entry exit verification multi_user_entry multi_user_exit keltrin keltrin_landscape muster; do
  rsvg-convert -w 1080 -h 259 "$src/banner_$banner.svg" -o "$assets/banners/en/$banner.png"
done
# The Windows program's icon: one 256 x 256 PNG image of 32 bits per pixel.
icon_png=$(mktemp --suffix=.png)
rsvg-convert -w 256 -h 256 "$src/keltrin_icon.svg" -o "$icon_png"
python3 "$here/make_icon.py" "$icon_png" "$here/../../host/win32/resources/keltrin.ico"
rm -f "$icon_png"
