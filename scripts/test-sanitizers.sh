#!/usr/bin/env bash
# Builds everything with AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer into
# build-asan/ and runs the tests there beside their private services; arguments go to ctest. Any report
# fails the run, also one from a child process whose exit code no test looks at: the address and leak
# reports are written to files, and the tests' whole output is searched for the others. Leaks inside
# outside libraries are listed in tests/sanitizer/lsan.supp.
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
# Undefined behaviour stops the process at once (the build does not recover from it); its report goes
# to standard error.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

status=0
bash scripts/test-services.sh ctest --test-dir build-asan --output-on-failure --parallel "$(nproc)" "$@" || status=$?
if compgen -G "$reports/*" >/dev/null; then
  for report in "$reports"/*; do
    echo "== $(basename "$report")"
    cat "$report"
  done
  status=1
fi
# Every test's output, passed or not, is in ctest's log.
log=build-asan/Testing/Temporary/LastTest.log
if [ -f "$log" ] && grep -E -n -B2 -A20 'runtime error:|ERROR: (Address|Leak|UndefinedBehavior)Sanitizer' "$log"; then
  status=1
fi
[ "$status" -eq 0 ] || echo "the sanitizers reported faults (above)" >&2
exit "$status"
