#!/usr/bin/env bash
# Installs what is missing, configures and builds into build/. `build.sh programs`: only what Arkel
# needs to run (its packages; the programs `arkel` with its module and `delmar-agent`), no tests.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=()
if [ "${1:-all}" = programs ]; then
  bash scripts/deps.sh run
  targets=(--target arkel arkel_app delmar-agent)
else
  bash scripts/deps.sh test
fi
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARKEL_WERROR="$werror" >/dev/null
cmake --build build --parallel "${ARKEL_JOBS:-$(nproc)}" "${targets[@]}"
