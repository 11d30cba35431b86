#!/usr/bin/env bash
# Runs a command beside the services the tests need, all private to this run and removed after it:
# a D-Bus session bus with an unlocked gnome-keyring serving the Secret Service, and a throw-away
# home folder so nothing of the person's own keyring, settings or caches is touched.
set -euo pipefail

if [ -z "${ARKEL_SERVICES_INNER:-}" ]; then
  root=$(mktemp -d "${TMPDIR:-/tmp}/arkel-test-XXXXXX")
  trap 'rm -rf "$root"' EXIT
  mkdir -p -m 700 "$root/home" "$root/runtime"
  export HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime"
  export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
  export ARKEL_SERVICES_ROOT="$root"
  set +e
  ARKEL_SERVICES_INNER=1 dbus-run-session -- "$0" "$@"
  rc=$?
  set -e
  exit $rc
fi

# Inside the private bus. The keyring password only guards this run's throw-away keyring.
printf '%s' "arkel-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 &
for _ in $(seq 1 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; then
    break
  fi
  sleep 0.1
done
"$@"
