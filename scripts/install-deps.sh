#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run, test and package.
# Idempotent: does nothing when all are present; runs apt-get update once otherwise. This is the
# only step that needs root: as another user it asks sudo, and only when something is missing.
# apt's own lines go to build/install-deps.log; the terminal gets a short summary.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build (ccache: rebuilds and the sanitizer builds reuse earlier compilations)
  build-essential cmake ninja-build pkg-config clang-format ccache
  # GUI and help
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-documentation-tools
  libqt6sql6-sqlite libgl-dev libxkbcommon-dev
  # audio
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libsoundtouch-dev libsdl2-dev
  # loudness (EBU R128)
  libebur128-dev
  # high-quality stretch with formants kept
  librubberband-dev
  # tags and cover art
  libtag1-dev
  # encoders the program starts
  lame vorbis-tools
  # tests: runner, fixtures and independent checks
  googletest libgtest-dev libgmock-dev ffmpeg sox python3-numpy xvfb xauth
  # icons, the .deb (CPack reads library dependencies with dpkg-shlibdeps and file) and the
  # validators of the desktop entry and the metainfo. lintian, which checks the .deb when it is
  # there, is left out: it brings over a hundred packages.
  librsvg2-bin dpkg-dev file desktop-file-utils appstream
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "sudo is not available: as root, run: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  SUDO="sudo"
fi

# The log lies in the build folder, which belongs to the user who builds (under sudo, the one
# who ran it).
fresh_build=0
[ -d build ] || fresh_build=1
mkdir -p build
log=build/install-deps.log
: >"$log"
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  if ((fresh_build)); then chown "$SUDO_USER": build; fi
  chown "$SUDO_USER": "$log"
fi

echo "Installing ${missing[*]} and what they need (apt's output: $log)"
start=$SECONDS
if ! { $SUDO apt-get update -q &&
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}"; } >>"$log" 2>&1; then
  echo "Installing failed; the end of $log:" >&2
  tail -n 20 "$log" >&2
  exit 1
fi
added=$(grep -c '^Setting up ' "$log" || true)
echo "Installed $added packages in $((SECONDS - start)) s."
