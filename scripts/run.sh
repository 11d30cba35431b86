#!/usr/bin/env bash
# Sets up, builds and starts Arkel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ -x build/app/arkel ]; then
  exec build/app/arkel "$@"
fi
echo "Arkel is built, but the application itself is not there yet."
