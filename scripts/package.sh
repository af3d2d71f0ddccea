#!/usr/bin/env bash
# Installs what is missing (only that asks for sudo), builds the program and makes its .deb with
# CPack, as the user who runs this script. Install the result with
#   sudo apt install ./build/package/quillon_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/as-user.sh
scripts/install-deps.sh
run_as_invoking_user "$PWD/scripts/package.sh" "$@"
check_build_folder build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what is installed; CPack strips the debugging information.
cmake --build build -j"$(nproc)" --target quillon quillon-convert quillon_help_engine \
    quillon_help_file quillon_man_pages
rm -f build/package/*.deb
(cd build && cpack -G DEB -B "$PWD/package")
ls build/package/*.deb
