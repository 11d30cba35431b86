#!/usr/bin/env bash
# Builds the benchmarks with full optimisation into build-bench/ and runs each of them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DARKEL_TESTS=OFF >/dev/null
cmake --build build-bench --parallel "$(nproc)"
# Every benchmark runs, also after one that misses its target or fails; those are named at the end,
# with each figure line that missed. A benchmark exits 2 when a figure missed, anything else non-zero
# when it could not run.
missed=()
failed=()
lines=$(mktemp)
out=$(mktemp)
trap 'rm -f "$lines" "$out"' EXIT
for bench in build-bench/bench/Bench*; do
  [ -f "$bench" ] && [ -x "$bench" ] || continue
  name=$(basename "$bench")
  echo "== $name"
  # Some benchmarks keep a password in the keyring: each runs beside a private Secret Service.
  code=0
  bash scripts/test-services.sh "$bench" "$@" 2>&1 | tee "$out" || code=$?
  grep 'NOT MET' "$out" | sed "s/^/$name: /" >> "$lines" || true
  case "$code" in
    0) ;;
    2) missed+=("$name") ;;
    *) failed+=("$name (exit $code)") ;;
  esac
done
if [ -s "$lines" ]; then
  echo "figures that missed their target:"
  cat "$lines"
fi
[ "${#missed[@]}" -eq 0 ] || echo "missed a target: ${missed[*]}" >&2
[ "${#failed[@]}" -eq 0 ] || echo "could not run: ${failed[*]}" >&2
[ "${#missed[@]}" -eq 0 ] && [ "${#failed[@]}" -eq 0 ]
