#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and benchmarks with.
# Idempotent: packages already present are skipped by apt-get.
set -euo pipefail

packages=(
  # build and test
  build-essential ccache cmake pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev python3
  # libraries
  zlib1g-dev libjpeg62-turbo-dev libfaad-dev libtinyxml-dev libssl-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
  libopencore-amrnb-dev libsdl2-dev libfreetype-dev libpng-dev fonts-arphic-ukai
  qt6-base-dev qtkeychain-qt6-dev nlohmann-json3-dev
  # peers and checkers used by tests
  ffmpeg libjpeg-turbo-progs gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-rtsp
  libgstrtspserver-1.0-dev mediainfo xvfb xdotool
  # test speech for talkback (rendered at 8 kHz at run time)
  espeak-ng sox
  # benchmark anchor
  libisal-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
