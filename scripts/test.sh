#!/usr/bin/env bash
# Sets up, builds, checks the style (scripts/check-format.sh) and the include order of the areas
# (scripts/check-layout.sh), and runs every test beside its private services: the ordinary build
# (build/), then the same tests built with the address, leak and undefined-behaviour sanitizers
# (build-asan/), then the fuzz targets (build-fuzz/: every committed input, and 30 s of fuzzing for
# each target). Arguments choose tests for both ctest runs; with them the fuzzing is left out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
bash scripts/check-format.sh
bash scripts/check-layout.sh
bash scripts/test-services.sh ctest --test-dir build --output-on-failure --parallel "$(nproc)" "$@"
bash scripts/test-sanitizers.sh "$@"
if [ $# -eq 0 ]; then
  bash scripts/fuzz.sh 30
fi
