# Sourced by the scripts that build or start the program. Installing packages is the only step
# that needs root; building and running happen as the user. Started through sudo anyway, a
# script hands itself back to the user who ran sudo (after the packages are in). As root without
# sudo (a container, CI) everything simply runs as root.

# Usage: run_as_invoking_user /absolute/path/of/the/script "$@"; returns when no hand-over is due.
run_as_invoking_user() {
  if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    echo "Going on as $SUDO_USER: only the package installation needs sudo." >&2
    exec sudo -u "$SUDO_USER" -H --preserve-env=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY -- "$@"
  fi
}

# A build folder made by an earlier run as root cannot be written by the user.
check_build_folder() {
  if [ -e "$1" ] && [ ! -w "$1" ]; then
    echo "$1 belongs to another user (an earlier run as root?). Remove it once: sudo rm -rf $1" >&2
    exit 1
  fi
}
