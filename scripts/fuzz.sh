#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) into
# build-fuzz/, runs every input committed to tests/fuzz/corpus/ once, then fuzzes each target for
# SECONDS (default 60) over a scratch copy of its corpus with the words of tests/fuzz/dict/, FUZZ_JOBS
# (default 6) targets side by side.
# An input that breaks a target is left in tests/fuzz/crashes/ and the script fails.
#
#   fuzz.sh [SECONDS] [TARGET...]    TARGET is a corpus folder's name (Settings, KeyFile, ...)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -gt 0 ] && shift
jobs=${FUZZ_JOBS:-6}

bash scripts/deps.sh
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DARKEL_FUZZ=ON >/dev/null
cmake --build build-fuzz --target fuzz --parallel "$(nproc)"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for dir in tests/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

# The settings and defaults targets write a file per input: memory is faster than a disk that syncs.
base=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
scratch=$(mktemp -d "$base/arkel-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
crashes=$PWD/tests/fuzz/crashes
mkdir -p "$crashes" "$scratch/tmp"
export TMPDIR="$scratch/tmp"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

failed=0
echo "== regression: every committed input once"
for name in "${targets[@]}"; do
  if ! "build-fuzz/tests/fuzz/${name}Fuzz" -artifact_prefix="$crashes/$name-" tests/fuzz/corpus/"$name"/* \
      >"$scratch/$name.regression.log" 2>&1; then
    echo "$name: a committed input fails"
    tail -n 40 "$scratch/$name.regression.log"
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1

fuzz_one() {
  local name=$1
  cp -r "tests/fuzz/corpus/$name" "$scratch/$name"
  # JSON's pieces for every target, and the target's own names where it has a dictionary.
  cat tests/fuzz/dict/json.dict >"$scratch/$name.dict"
  [ -f "tests/fuzz/dict/$name.dict" ] && cat "tests/fuzz/dict/$name.dict" >>"$scratch/$name.dict"
  "build-fuzz/tests/fuzz/${name}Fuzz" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
    -dict="$scratch/$name.dict" -artifact_prefix="$crashes/$name-" "$scratch/$name" >"$scratch/$name.log" 2>&1
}

echo "== fuzzing ${#targets[@]} targets for ${seconds} s each, $jobs at a time"
declare -A pids=()
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_one "$name" &
  pids[$name]=$!
done
for name in "${targets[@]}"; do
  if ! wait "${pids[$name]}"; then
    echo "== $name found a fault (its input is in tests/fuzz/crashes/):"
    grep -v '^#' "$scratch/$name.log" | tail -n 60
    failed=1
  fi
done

printf '%-14s %12s %8s %8s\n' target executions cov ft
for name in "${targets[@]}"; do
  # libFuzzer's last status line ("#N DONE cov: C ft: F ...") and its final statistics.
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$name.log" | tail -n 1)
  cov=$(grep -E '^#[0-9]+' "$scratch/$name.log" | tail -n 1 | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  ft=$(grep -E '^#[0-9]+' "$scratch/$name.log" | tail -n 1 | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
  printf '%-14s %12s %8s %8s\n' "$name" "${runs:-?}" "${cov:-?}" "${ft:-?}"
done
exit "$failed"
