#!/usr/bin/env bash
# Starts the laid-out system: the application server with sample data, then Quorlan.
set -euo pipefail
cd "$(dirname "$0")/.."
DIST=$(readlink -f dist)
started=()
if [ -x "$DIST/server/appserver" ]; then
  "$DIST/server/appserver" &
  started+=($!)
  echo "appserver started"
else
  echo "appserver is not built yet"
fi
if [ -x "$DIST/desktop/Quorlan" ]; then
  "$DIST/desktop/Quorlan"
else
  echo "Quorlan is not built yet"
fi
for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
