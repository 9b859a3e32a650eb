#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang (libFuzzer, address and undefined-behaviour
# sanitizers) and runs each for a bounded time on a copy of its seed corpus. A crash, a sanitizer
# report, a leak or a hang fails the run; what the fuzzer found is kept in <build>/artifacts/.
#   scripts/fuzz.sh [seconds per target, default 60] [build folder, default build-fuzz]
set -euo pipefail
SECONDS_PER_TARGET=${1:-60}
BUILD=${2:-build-fuzz}
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found, fuzz targets skipped (scripts/install-deps.sh installs it)"
  exit 0
fi
[ -f "$BUILD/build.ninja" ] || cmake -S tests/fuzz -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}"
mapfile -t TARGETS < "$BUILD/targets" # listed by tests/fuzz/CMakeLists.txt
mkdir -p "$BUILD/artifacts"
failed=()
for t in "${TARGETS[@]}"; do
  work="$BUILD/corpus/$t"
  mkdir -p "$work"
  echo "fuzz: $t for ${SECONDS_PER_TARGET}s"
  if ! "$BUILD/fuzz_$t" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$t-" "$work" "tests/fuzz/corpus/$t" \
      > "$BUILD/fuzz_$t.log" 2>&1; then
    tail -n 40 "$BUILD/fuzz_$t.log"
    failed+=("$t")
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: FAILED: ${failed[*]} (inputs in $BUILD/artifacts/)"
  exit 1
fi
echo "fuzz: every target ran clean"
