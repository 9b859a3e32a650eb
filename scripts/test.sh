#!/usr/bin/env bash
# Runs every test with ctest, with a CUPS PDF queue, a private PostgreSQL server and no real display.
set -euo pipefail
BUILD=${1:-build}
cd "$(dirname "$0")/.."
bash scripts/start-cups.sh
export QT_QPA_PLATFORM=offscreen
bash scripts/with-postgres.sh ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" --timeout 600
# Every fuzz target briefly on its seeds, so that a reader that starts to crash fails the run.
bash scripts/fuzz.sh "${FUZZ_SECONDS:-15}" "$BUILD-fuzz"
