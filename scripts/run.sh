#!/usr/bin/env bash
# Starts the laid-out system: the application server with sample data, then Quorlan.
# The programs run from a fresh copy of dist/ (build/run), so what they write there (error records, the
# local database, synced templates, the server's data) never changes the laid-out folders the tests copy.
set -euo pipefail
cd "$(dirname "$0")/.."
LAID_OUT=$(readlink -f dist)
DIST="$(dirname "$LAID_OUT")/run"
rm -rf "$DIST"
cp -a "$LAID_OUT" "$DIST"
echo "running from $DIST"
started=()
# Printing: CUPS with at least the "PDF" printer. A page's job goes to the printer bound to its print
# type, else to the default printer; where the machine has none, the programs started here print to
# "PDF" (LPDEST is theirs alone: the machine's default stays as it is).
if ! bash scripts/start-pdf-printer.sh; then
  echo "printing is not set up (see above): jobs fail with \"没有可用的打印机\" until a printer exists"
fi
default_printer=$(lpstat -d 2>/dev/null | sed -n 's/^system default destination: //p' || true)
if [ -n "$default_printer" ]; then
  echo "printed pages go to the default printer \"$default_printer\" (or to the printer bound to their print type)"
else
  export LPDEST=PDF
  echo "no default printer: printed pages go to \"PDF\", as PDF files in ~/PDF"
fi
if [ -x "$DIST/server/appserver" ]; then
  # The application server on loopback (127.0.0.1, ports 30021-30023) with the sample data of
  # dist/server: the template tree under data/ReportServer and, in a fresh database, the PublicSet row.
  appserver_log="$DIST/server/appserver.log"
  "$DIST/server/appserver" >"$appserver_log" 2>&1 &
  started+=($!)
  for _ in $(seq 50); do
    grep -q "appserver ready" "$appserver_log" && break
    kill -0 "${started[-1]}" 2>/dev/null || break
    sleep 0.2
  done
  if grep -q "appserver ready" "$appserver_log"; then
    echo "appserver started: $(grep "appserver ready" "$appserver_log")"
    if [ "${QUORLAN_SAMPLE_UPDATE:-0}" = "1" ]; then
      bash scripts/publish-sample-update.sh "$DIST/server"
    fi
  else
    echo "appserver did not start (see $appserver_log):"
    cat "$appserver_log"
  fi
else
  echo "appserver is not built yet"
fi
if [ -x "$DIST/desktop/Quorlan" ]; then
  # Quorlan lives in the tray; without a display it runs all the same (offscreen), serving its port.
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
    echo "no display: Quorlan runs without its window (Ctrl+C quits it)"
  fi
  # Quorlan says on its stderr where it serves, or that the port is taken and by what.
  "$DIST/desktop/Quorlan" || true
  # An update stops Quorlan and starts it again when done: stay while the updater or the restarted
  # Quorlan of this folder runs, so the server stays up for them.
  runs_from() {
    local p
    for p in /proc/[0-9]*; do
      [ "$p/exe" -ef "$1" ] && return 0
    done
    return 1
  }
  while runs_from "$DIST/desktop/Lumbrel" || runs_from "$DIST/desktop/Quorlan"; do sleep 1; done
else
  echo "Quorlan is not built yet"
fi
for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
