#!/usr/bin/env bash
# Configures and builds one configuration.
# Usage: build.sh BUILD_DIR [cmake options...] [-- targets...]   (no targets: everything)
# With ccache installed, compilations go through it: the sanitizer builds, a rebuilt folder or
# a fresh clone elsewhere reuse what an earlier build compiled. Paths below the source folder
# are hashed relative to it, so the cache does not depend on where the clone lies.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
options=()
while (($#)) && [ "$1" != -- ]; do
  options+=("$1")
  shift
done
targets=()
if (($#)); then
  shift
  targets=(--target "$@")
fi
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
else
  options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=)
fi
cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
