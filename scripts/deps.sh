#!/usr/bin/env bash
# Installs what Arkel needs from Debian's packages. Safe to run again: only missing packages are installed.
set -euo pipefail

PACKAGES=(
  # the build
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6svg6-dev qcoro-qt6-dev
  libssl-dev libsecret-1-dev libglib2.0-dev libpam0g-dev libqrencode-dev
  # what the program runs, and the tests with it
  restic rclone openssh-client
  # the tests' private services: D-Bus session, Secret Service (and secret-tool), SFTP server
  dbus gnome-keyring libsecret-tools openssh-server
  # the offscreen views' text; the watch benchmark's yardstick (inotifywait); QR codes read back (zbarimg)
  fonts-dejavu-core inotify-tools zbar-tools
  # the shell's end-to-end test: a virtual X display, window lookup and typed keys
  xvfb x11-utils xdotool
  # the style check
  clang-format
  # the fuzz build (libFuzzer)
  clang-14 libclang-rt-14-dev
  # the permission checks (X server answer) and their tests (a display to answer)
  libxcb1-dev xvfb
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
