#!/usr/bin/env bash
# Installs what Arkel needs from Debian's packages, and the loopback S3 server of the tests from npm
# (tests/s3, pinned by its package-lock.json). Safe to run again: only what is missing is installed.
set -euo pipefail

PACKAGES=(
  # the build
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6svg6-dev qcoro-qt6-dev
  libssl-dev libsecret-1-dev libglib2.0-dev libpam0g-dev libqrencode-dev
  # what the program runs, and the tests with it
  restic rclone openssh-client
  # a build sent to another device is packed as a zip archive
  zip
  # the tests' private services: D-Bus session, Secret Service (and secret-tool), SFTP server
  dbus gnome-keyring libsecret-tools openssh-server
  # pictures of a look in WebP (and the other formats Qt reads through plugins)
  qt6-image-formats-plugins
  # Qt's own texts (file dialogs, buttons, text fields' menus) in the interface language
  qt6-translations-l10n
  # the desktop's colour scheme: GNOME's interface settings, read where no portal answers
  gsettings-desktop-schemas
  # the offscreen views' text; the watch benchmark's yardstick (inotifywait); QR codes read back (zbarimg)
  fonts-dejavu-core inotify-tools zbar-tools
  # the monospaced face many desktops get with common packages, whose spacing flag Qt does not trust
  fonts-noto-mono
  # the places' 🟢/🔴 in the tray and the security alerts' emoji, drawn in colour rather than as boxes
  fonts-noto-color-emoji
  # the shell's end-to-end test: a virtual X display, window lookup and typed keys
  xvfb x11-utils xdotool
  # the hub's security self-check: who listens on the suite's local ports
  lsof
  # the updater: release archives unpacked in process, downloads, and stopping and finding the suite's apps
  libarchive-dev curl procps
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
# The tests' S3 server runs on Node.js; a Node.js from elsewhere that brings its own npm is used as it is.
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The S3 server's packages, installed again only when the lock file changed.
s3=$(dirname "$0")/../tests/s3
if ! cmp -s "$s3/package-lock.json" "$s3/node_modules/.installed-lock.json"; then
  (cd "$s3" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$s3/package-lock.json" "$s3/node_modules/.installed-lock.json"
fi
