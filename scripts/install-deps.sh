#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run, test and package.
# Idempotent: does nothing when all are present; runs apt-get update once otherwise. This is the
# only step that needs root: as another user it asks sudo, and only when something is missing.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  # GUI and help
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-documentation-tools
  libqt6sql6-sqlite libgl-dev libxkbcommon-dev
  # audio
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libsoundtouch-dev libsdl2-dev
  # tags and cover art
  libtag1-dev
  # encoders the program starts
  lame vorbis-tools
  # tests: runner, fixtures and independent checks
  googletest libgtest-dev libgmock-dev ffmpeg sox python3-numpy xvfb xauth
  # icons, the .deb (CPack reads library dependencies with dpkg-shlibdeps and file) and the
  # validators of the desktop entry and the metainfo
  librsvg2-bin dpkg-dev file desktop-file-utils appstream
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "sudo is not available: as root, run: apt-get install ${missing[*]}" >&2
      exit 1
    fi
    SUDO="sudo"
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
