#!/usr/bin/env bash
# Sets up, builds and starts Arkel: the menu-bar application, or a command given as arguments. Installs
# only what Arkel needs to build and run; the tests' packages come with scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh programs
if [ -x build/app/arkel ]; then
  exec build/app/arkel "$@"
fi
echo "Arkel did not build: build/app/arkel is missing." >&2
exit 1
