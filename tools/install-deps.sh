#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the demo need.
# Does nothing (and prints nothing) when all of them are present. With --fuzz it installs the
# fuzz build's compiler (clang with libFuzzer) as well; `make test` never needs it.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ make pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libutf8proc-dev libcurl4-openssl-dev curl openssl libzip-dev zip unzip
  libpng-dev libjpeg62-turbo-dev libgif-dev giflib-tools python3-pil libbz2-dev imagemagick libjpeg-turbo-progs gifsicle
  coreutils locales python3 python3-numpy nodejs
  libopenal1 sox libsox-fmt-all alsa-utils
  libvorbisidec-dev libogg-dev libvorbis-dev vorbis-tools
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  nlohmann-json3-dev rapidjson-dev
  liblua5.4-dev libbox2d-dev
  libsdl2-dev
  libxfixes-dev xdg-utils
  libx11-dev libxext-dev libxrandr-dev libxxf86vm-dev libgl-dev libgl1-mesa-dri xvfb xauth x11-utils xdotool xfonts-base
  love
  libssl-dev python3-websockets
  libfreetype-dev fonts-dejavu-core fonts-freefont-otf python3-freetype
)
if [ "${1:-}" = "--fuzz" ]; then
  PACKAGES+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}" >/tmp/loomcraft-apt.log 2>&1; then
  $SUDO apt-get update -q >/dev/null 2>&1 || true
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}" >/tmp/loomcraft-apt.log 2>&1 || {
    cat /tmp/loomcraft-apt.log; exit 1; }
fi
