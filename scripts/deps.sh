#!/usr/bin/env bash
# Installs what Arkel needs from Debian's packages. Safe to run again: only missing packages are installed.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6svg6-dev qcoro-qt6-dev
  libssl-dev libsecret-1-dev libglib2.0-dev libpam0g-dev libqrencode-dev
  libgtest-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  restic rclone
  dbus dbus-x11 gnome-keyring libsecret-tools
  openssh-server openssh-client sshpass
  inotify-tools xvfb fonts-dejavu-core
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
