#!/usr/bin/env bash
# Sets up, builds and starts Arkel: the menu-bar application, or a command given as arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ -x build/app/arkel ]; then
  exec build/app/arkel "$@"
fi
echo "Arkel did not build: build/app/arkel is missing." >&2
exit 1
