#!/usr/bin/env bash
# Sets up, builds and runs every test beside its private services.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
bash scripts/test-services.sh ctest --test-dir build --output-on-failure --parallel "$(nproc)" "$@"
