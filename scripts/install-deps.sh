#!/usr/bin/env bash
# Installs what building, running and testing Keltrin needs on Debian 12, and nothing that is
# already there: a warm machine pays one dpkg query and no apt-get call.
set -euo pipefail

packages=(
  # toolchain; mold links the test programs several times faster than GNU ld
  g++ make cmake ninja-build git pkg-config ca-certificates python3 mold
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # the sqlite3 tool: the database benchmark times its CSV import as a yardstick
  sqlite3
  # Qt 6 and the QML modules the screens import
  qt6-base-dev qt6-declarative-dev qt6-qpa-plugins
  qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtquick qml6-module-qtquick-window
  qml6-module-qtquick-templates qml6-module-qtquick-controls qml6-module-qtquick-layouts
  # the toolkit's file dialog, through which the forms take a picture on the desktop, and the
  # folder model its own QML needs (Debian's package does not pull it in)
  qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel
  # desktop services behind the native plugins; Qt's media backend plays and records through
  # GStreamer, which without its plugins crashes building a player (base: playback, Ogg/Vorbis;
  # good: WAV, PulseAudio, MPEG-4 files; libav: AMR and AAC)
  qt6-multimedia-dev qt6-positioning-dev qt6-speech-dev
  # the camera's QR scanner: the codes in its frames
  libzxing-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  # voaacenc: the AAC encoder Qt's recorder takes for voice notes (libav's avenc_aac is ranked out of its reach)
  gstreamer1.0-plugins-bad
  # incident videos: the trimmer cuts with the ffmpeg program (never through a shell), the fake
  # camera records its clips with it, and the tests measure them with ffprobe
  ffmpeg
  # the X11 connection for handing the keyboard to the engine's view
  libxcb1-dev
  # coroutines over Qt; secure storage through the Secret Service where one runs; OpenSSL for
  # the database password's AES-GCM wrapping
  qcoro-qt6-dev qtkeychain-qt6-dev libssl-dev qt6-websockets-dev
  # password-protected ZIP archives (ZipCrypto and AES) of the table synchronisation: read with
  # libarchive, written by the simulator with libzip; the tests also read what 7-Zip and bsdtar pack
  libarchive-dev libzip-dev p7zip-full libarchive-tools
  # a real display for `make run` and the screenshot tool on a headless machine; Mesa renders
  # Qt Quick there, and a font makes text visible at all
  xvfb xauth libgl1-mesa-dri fonts-dejavu-core
  # tests of the program as a user meets it: a window manager and the X tools that look at and
  # type into its window; a sound server whose null sink takes the sounds the tests play
  openbox xdotool x11-utils pulseaudio pulseaudio-utils
  # the system volume through the sound server's client library
  libpulse-dev
  # the kit's icons are SVG pictures, drawn by Qt's SVG module
  qt6-svg-dev
  # ICU's data library, from which the engine's Unicode data file (data/icudtl.dat) is copied,
  # and binutils' nm and readelf, which find it there
  libicu-dev binutils
  # the Bluetooth LE badge reader's link: Qt Bluetooth, over BlueZ where the machine has an adapter
  qt6-connectivity-dev
  # the scripts of the eleven languages beyond DejaVu's, each in a font with a bold face as DejaVu
  # has: in a font without one, a semi-bold title comes out regular and a bold one only thickened.
  # Devanagari (Hindi) from Noto's UI fonts (Noto Sans Devanagari UI, regular and bold; 1.4 MB to
  # fetch, 5 MB installed), Chinese and Japanese from Noto Sans CJK (regular and bold; 57 MB to
  # fetch, 91 MB installed). Both take their place in fontconfig's choice for their languages; a
  # machine that still has Lohit Devanagari from an earlier install keeps drawing Hindi with it
  # (fontconfig puts it first) until it is removed: apt-get remove fonts-lohit-deva.
  fonts-noto-ui-core fonts-noto-cjk
  # the Windows program: the mingw-w64 cross compiler (its "posix" threads, which GoogleTest's
  # Windows build needs) with windres, and Wine to run it and its tests. Debian 12 runs 64-bit
  # Windows programs with wine64 (/usr/lib/wine/wine64); wine adds the wineserver command,
  # fonts-wine the fonts Wine draws window frames with, and the X extensions its display driver
  # draws and places windows through (only recommended by Debian's package)
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 fonts-wine
  libxrender1 libxrandr2 libxi6 libxcursor1 libxinerama1 libxcomposite1 libxfixes3
)

# npm fetches the database engine's sources; a machine that already has Node.js from elsewhere
# keeps it (Debian's npm package would fight with it).
command -v npm >/dev/null 2>&1 || packages+=(npm)

# One query for all of them; a package dpkg has never heard of is not listed at all.
declare -A installed=()
while read -r pkg status; do
  if [ "$status" = "installed" ]; then installed[${pkg%%:*}]=1; fi
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for pkg in "${packages[@]}"; do
  [ -n "${installed[$pkg]:-}" ] || missing+=("$pkg")
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "Run as root or install sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
# The package lists of a fresh machine can be stale or absent.
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
