#!/usr/bin/env bash
# Installs what is missing from Debian's packages. `deps.sh run`: what building and running Arkel
# needs, nothing more. `deps.sh test` (the default): that, and what the tests, the fuzzing and the
# benchmarks use, with the loopback S3 server of the tests from npm (tests/s3, pinned by its
# package-lock.json). Safe to run again: only what is missing is installed, and with nothing missing no
# package manager is called. Each name is a package of its own, never a name another package only
# provides (dpkg would never call that installed).
set -euo pipefail

mode=${1:-test}
case "$mode" in
  run | test) ;;
  *)
    echo "deps.sh: run or test, not \"$mode\"" >&2
    exit 2
    ;;
esac

RUN_PACKAGES=(
  # the build
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qcoro-qt6-dev
  libssl-dev libsecret-1-dev libglib2.0-dev libpam0g-dev libqrencode-dev
  # the permission checks' X server answer and the hot keys (xcb)
  libxcb1-dev
  # the backups
  restic rclone
  # SFTP places: their server keys are read with ssh-keyscan; GitHub places run git
  openssh-client git
  # a build sent to another device is packed as a zip archive
  zip
  # the updater: release archives unpacked in process, downloads, and stopping and finding the suite's apps
  libarchive-dev curl procps
  # the hub's security self-check: who listens on the suite's local ports
  lsof
  # pictures of a look in WebP (and the other formats Qt reads through plugins)
  qt6-image-formats-plugins
  # Qt's own texts (file dialogs, buttons, text fields' menus) in the interface language
  qt6-translations-l10n
  # the desktop's colour scheme: GNOME's interface settings, read where no portal answers
  gsettings-desktop-schemas
  # the places' 🟢/🔴 in the tray and the security alerts' emoji, drawn in colour rather than as boxes
  fonts-noto-color-emoji
)

TEST_PACKAGES=(
  # the tests' private services: D-Bus session, Secret Service (and secret-tool), SFTP server
  dbus gnome-keyring libsecret-tools openssh-server
  # the offscreen views' text; the watch benchmark's yardstick (inotifywait); QR codes read back (zbarimg)
  fonts-dejavu-core inotify-tools zbar-tools
  # the monospaced face many desktops get with common packages, whose spacing flag Qt does not trust
  fonts-noto-mono
  # the shell's end-to-end test: a virtual X display, window lookup and typed keys
  xvfb x11-utils xdotool
  # the style check
  clang-format
  # the fuzz build (libFuzzer)
  clang-14 libclang-rt-14-dev
)

packages=("${RUN_PACKAGES[@]}")
[ "$mode" = test ] && packages+=("${TEST_PACKAGES[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The tests' S3 server runs on Node.js; a Node.js from elsewhere that brings its own npm is used as it is.
if [ "$mode" = test ]; then
  command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "$mode" = test ]; then
  # The S3 server's packages, installed again only when the lock file changed.
  s3=$(dirname "$0")/../tests/s3
  if ! cmp -s "$s3/package-lock.json" "$s3/node_modules/.installed-lock.json"; then
    (cd "$s3" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
    cp "$s3/package-lock.json" "$s3/node_modules/.installed-lock.json"
  fi
fi
