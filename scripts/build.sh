#!/usr/bin/env bash
# Installs what is missing, configures and builds into build/. `build.sh programs`: only what Arkel
# needs to run (its packages; the programs `arkel` with its module and `delmar-agent`), no tests.
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
werror=OFF
[ -n "${CI:-}" ] && werror=ON
if [ "$what" = programs ]; then
  bash scripts/deps.sh run
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARKEL_WERROR="$werror" >/dev/null
  cmake --build build --parallel "${ARKEL_JOBS:-$(nproc)}" --target arkel arkel_app delmar-agent
else
  bash scripts/deps.sh test
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARKEL_WERROR="$werror" >/dev/null
  cmake --build build --parallel "${ARKEL_JOBS:-$(nproc)}"
fi
