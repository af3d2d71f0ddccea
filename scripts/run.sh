#!/usr/bin/env bash
# Installs what is missing (only that asks for sudo), builds the program and starts it as the
# user who runs this script.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/as-user.sh
scripts/install-deps.sh
run_as_invoking_user "$PWD/scripts/run.sh" "$@"
check_build_folder build
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec build/quillon "$@"
