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
# Only what is installed; CPack strips the debugging information.
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -- quillon quillon-convert \
    quillon_help_engine quillon_help_file quillon_man_pages quillon_changelog
rm -f build/package/*.deb
(cd build && cpack -G DEB -B "$PWD/package")
ls build/package/*.deb
