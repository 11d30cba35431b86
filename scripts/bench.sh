#!/usr/bin/env bash
# Builds the benchmarks with full optimisation into build-bench/ and runs each of them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DARKEL_TESTS=OFF >/dev/null
cmake --build build-bench --parallel "$(nproc)"
# Every benchmark runs, also after one that misses its target or fails; those are named at the end.
missed=()
for bench in build-bench/bench/Bench*; do
  [ -f "$bench" ] && [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  # Some benchmarks keep a password in the keyring: each runs beside a private Secret Service.
  code=0
  bash scripts/test-services.sh "$bench" "$@" || code=$?
  [ "$code" -eq 0 ] || missed+=("$(basename "$bench") (exit $code)")
done
if [ "${#missed[@]}" -gt 0 ]; then
  echo "missed a target or failed: ${missed[*]}" >&2
  exit 1
fi
