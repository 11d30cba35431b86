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
  # Nothing may lead to the person's own keyring daemon or bus.
  unset GNOME_KEYRING_CONTROL GNOME_KEYRING_PID SSH_AUTH_SOCK DBUS_SESSION_BUS_ADDRESS
  # The bus starts services (a keyring prompt among them) with its own environment: keep them off the
  # person's screen. The command gets the display back.
  export ARKEL_SERVICES_DISPLAY="${DISPLAY:-}" ARKEL_SERVICES_WAYLAND="${WAYLAND_DISPLAY:-}"
  unset DISPLAY WAYLAND_DISPLAY
  set +e
  ARKEL_SERVICES_INNER=1 dbus-run-session -- "$0" "$@"
  rc=$?
  set -e
  exit $rc
fi

secrets() {
  dbus-send --session --print-reply "$@" 2>/dev/null || true
}

# Inside the private bus. The keyring password only guards this run's throw-away keyring; with it the
# daemon creates the login keyring, unlocked, as the default collection.
printf '%s' "arkel-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 &
ready=
for _ in $(seq 1 200); do
  # Ask the bus, not the service: a call to the service before the daemon owns the name would have
  # the bus start a second daemon.
  owned=$(secrets --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets)
  if [[ "$owned" == *true* ]] &&
     [[ "$(secrets --dest=org.freedesktop.secrets /org/freedesktop/secrets \
            org.freedesktop.Secret.Service.ReadAlias string:default)" == *collection/* ]]; then
    ready=1
    break
  fi
  sleep 0.1
done
if [ -z "$ready" ]; then
  echo "test-services: gnome-keyring-daemon did not bring up an unlocked login keyring" >&2
  exit 1
fi

unset ARKEL_SERVICES_INNER
if [ -n "$ARKEL_SERVICES_DISPLAY" ]; then export DISPLAY="$ARKEL_SERVICES_DISPLAY"; fi
if [ -n "$ARKEL_SERVICES_WAYLAND" ]; then export WAYLAND_DISPLAY="$ARKEL_SERVICES_WAYLAND"; fi
unset ARKEL_SERVICES_DISPLAY ARKEL_SERVICES_WAYLAND
"$@"
