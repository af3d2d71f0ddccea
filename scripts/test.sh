#!/usr/bin/env bash
# Installs what is missing (only that asks for sudo), then, as the user who runs this script,
# builds everything and runs every test: the full build, then the headless targets again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the playback tests (device, sync and caller
# threads), the batch runner's tests (jobs side by side on worker threads) and the preview
# player's (notices from the sync thread) under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/as-user.sh
scripts/install-deps.sh
run_as_invoking_user "$PWD/scripts/test.sh" "$@"
for dir in build build-asan build-tsan; do check_build_folder "$dir"; done
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600
# The benchmarks are built (and so compile-checked) once, in the plain build.
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLON_GUI=OFF -DQUILLON_BENCH=OFF \
    -DQUILLON_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j"$(nproc)" \
    --timeout 900
# Only the audio, conversion-core and preview-core tests are built for this one, and only the
# playback, batch-runner, preview-player and segmented-stretch tests run.
scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_GUI=OFF \
    -DQUILLON_SANITIZE=thread -- test_audio test_convert_core test_preview_core
# Qt's own locks are not seen by the sanitizer: two of its pool's threads taking work from the
# pool's queue at once are reported, so the test that opens two files at once is left out.
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure \
    -R '^(Playback|BatchRunner\.|PreviewPlayer|SegmentedConversion\.|Tempo\.Segmented)' \
    -E '^PreviewPlayerTest\.ALaterOpenSupersedesOneStillRunning$' \
    --timeout 600
