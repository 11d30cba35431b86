#!/usr/bin/env bash
# Builds everything with AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer into
# build-asan/ and runs the tests there beside their private services; arguments go to ctest. Any report
# fails the run, also one from a child process whose exit code no test looks at: every report is
# written to a file. Leaks inside outside libraries are listed in tests/sanitizer/lsan.supp.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARKEL_SANITIZE=ON -DARKEL_BENCH=OFF >/dev/null
cmake --build build-asan --parallel "$(nproc)"

reports=$PWD/build-asan/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
# Tests also run children under an unprivileged account: they must be able to write their reports.
chmod 1777 "$reports"
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_string_checks=1:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"

status=0
bash scripts/test-services.sh ctest --test-dir build-asan --output-on-failure --parallel "$(nproc)" "$@" || status=$?
if compgen -G "$reports/*" >/dev/null; then
  for report in "$reports"/*; do
    echo "== $(basename "$report")"
    cat "$report"
  done
  echo "the sanitizers reported faults (above)" >&2
  status=1
fi
exit "$status"
