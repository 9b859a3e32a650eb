#!/usr/bin/env bash
# Runs every test with ctest, with a CUPS PDF queue, a private PostgreSQL server and no real display.
#   scripts/test.sh [build folder, default build]
# A build configured with QUORLAN_SANITIZE (make test-sanitize) runs the same tests under its
# sanitizers: every process of the run (the tests, the programs and helpers they start) writes what a
# sanitizer reports into <build>/sanitizer/, and any such report fails the run, also one of a process
# whose exit code no test looks at. Leaks of the system's libraries are suppressed by
# tests/sanitizer/lsan.supp. The fuzz targets run with the plain build only.
set -euo pipefail
BUILD=${1:-build}
cd "$(dirname "$0")/.."
bash scripts/start-cups.sh
export QT_QPA_PLATFORM=offscreen
sanitized=
if grep -q '^QUORLAN_SANITIZE:STRING=.' "$BUILD/CMakeCache.txt" 2>/dev/null; then
  sanitized=1
  reports="$PWD/$BUILD/sanitizer"
  rm -rf "$reports"
  mkdir -p "$reports"
  export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=0"
  export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1"
fi
status=0
bash scripts/with-postgres.sh ctest --test-dir "$BUILD" --output-on-failure -j "${TEST_JOBS:-$(nproc)}" \
  --timeout 600 || status=$?
if [ -n "$sanitized" ]; then
  if [ -n "$(find "$reports" -type f -print -quit)" ]; then
    find "$reports" -type f | sort | while read -r report; do
      echo "=== $report"
      cat "$report"
    done
    echo "test: the sanitizers reported faults (above; kept in $reports)"
    exit 1
  fi
  exit "$status"
fi
[ "$status" -eq 0 ] || exit "$status"
# Every fuzz target briefly on its seeds, so that a reader that starts to crash fails the run.
bash scripts/fuzz.sh "${FUZZ_SECONDS:-15}" "$BUILD-fuzz"
