#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the full build, then the
# headless targets again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLON_GUI=OFF \
    -DQUILLON_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j"$(nproc)" \
    --timeout 900
