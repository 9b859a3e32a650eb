#!/usr/bin/env bash
# The print-system steps of scripts/start-cups.sh (make test) and scripts/run.sh (make run), against
# stand-ins of the CUPS commands that keep the print system's state in a folder and log every call:
# neither script ever changes the default printer; run.sh starts the scheduler, adds the "PDF" printer
# when it is missing and says where printed pages go; without a default printer the programs it starts
# (and only they) print to "PDF".
set -uo pipefail
SCRIPTS=$(cd "${1:?the folder of the scripts}" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
unset LPDEST PRINTER
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The stand-ins: state files under $STATE (running, default, queue-<name>), calls in $STATE/calls.log.
STUBS="$WORK/stubs"
mkdir -p "$STUBS"
cat > "$STUBS/lpstat" <<'STUB'
#!/usr/bin/env bash
echo "lpstat $*" >> "$STATE/calls.log"
case "$1" in
  -r) if [ -e "$STATE/running" ]; then echo "scheduler is running"; else echo "scheduler is not running"; exit 1; fi ;;
  -p) [ -e "$STATE/queue-$2" ] || { echo "lpstat: Invalid destination name in list \"$2\"." >&2; exit 1; }
      echo "printer $2 is idle." ;;
  -d) if [ -e "$STATE/default" ]; then echo "system default destination: $(cat "$STATE/default")"
      else echo "no system default destination"; fi ;;
esac
STUB
cat > "$STUBS/lpadmin" <<'STUB'
#!/usr/bin/env bash
echo "lpadmin $*" >> "$STATE/calls.log"
if [ "$1" = "-d" ]; then echo "$2" > "$STATE/default"; fi
if [ "$1" = "-p" ] && [ "${3:-}" = "-v" ]; then touch "$STATE/queue-$2"; fi
STUB
cat > "$STUBS/cupsd" <<'STUB'
#!/usr/bin/env bash
echo "cupsd $*" >> "$STATE/calls.log"
touch "$STATE/running"
STUB
for tool in mkdir install cmp; do
  printf '#!/usr/bin/env bash\necho "%s $*" >> "$STATE/calls.log"\n' "$tool" > "$STUBS/$tool"
done
printf '#!/usr/bin/env bash\necho "tee $*" >> "$STATE/calls.log"\ncat >/dev/null\n' > "$STUBS/tee"
printf '#!/usr/bin/env bash\n"$@"\n' > "$STUBS/sudo"
chmod +x "$STUBS"/*

# A state: "running" or "stopped", the queues that exist, the default printer ("" for none).
setup() {
  export STATE="$WORK/state-$1"
  rm -rf "$STATE"
  mkdir -p "$STATE"
  : > "$STATE/calls.log"
  [ "$2" = running ] && touch "$STATE/running"
  for queue in $3; do touch "$STATE/queue-$queue"; done
  [ -n "$4" ] && echo "$4" > "$STATE/default"
  return 0
}

no_default_change() {
  if grep -q -- "^lpadmin -d" "$STATE/calls.log"; then fail "$1: the default printer was changed: $(grep -- '^lpadmin -d' "$STATE/calls.log")"; fi
  if [ "$(cat "$STATE/default" 2>/dev/null)" != "$2" ]; then fail "$1: the default printer is \"$(cat "$STATE/default" 2>/dev/null)\", was \"$2\""; fi
}

# --- make test: scripts/start-cups.sh -------------------------------------------------------------
setup cups-with-default running "PDF QuorlanBind QuorlanCopy" Office
PATH="$STUBS:$PATH" bash "$SCRIPTS/start-cups.sh" > "$WORK/out" 2>&1 || fail "start-cups.sh ended with an error: $(cat "$WORK/out")"
no_default_change "start-cups.sh, default Office" Office

setup cups-fresh stopped "" ""
PATH="$STUBS:$PATH" bash "$SCRIPTS/start-cups.sh" > "$WORK/out" 2>&1 || fail "start-cups.sh ended with an error: $(cat "$WORK/out")"
grep -q "^cupsd" "$STATE/calls.log" || fail "start-cups.sh did not start the scheduler"
for queue in PDF QuorlanBind QuorlanCopy; do
  [ -e "$STATE/queue-$queue" ] || fail "start-cups.sh did not add the queue $queue"
done
no_default_change "start-cups.sh, no default" ""

# --- make run: scripts/run.sh with a laid-out tree whose Quorlan only tells its LPDEST --------------
TREE="$WORK/tree"
mkdir -p "$TREE/scripts" "$TREE/build/dist/desktop"
cp "$SCRIPTS/run.sh" "$SCRIPTS"/start-*.sh "$TREE/scripts/"
ln -s build/dist "$TREE/dist"
printf '[ParamConfig]\nPort=8889\n' > "$TREE/build/dist/desktop/Config.ini"
printf '#!/usr/bin/env bash\necho "Quorlan started with LPDEST=${LPDEST-unset}"\n' > "$TREE/build/dist/desktop/Quorlan"
chmod +x "$TREE/build/dist/desktop/Quorlan"

run() {
  PATH="$STUBS:$PATH" QT_QPA_PLATFORM=offscreen bash "$TREE/scripts/run.sh" > "$WORK/out" 2>&1 \
    || fail "run.sh ended with an error: $(cat "$WORK/out")"
  if grep -q "serves ws://" "$WORK/out"; then fail "run.sh claims a port is served: $(grep 'serves ws://' "$WORK/out")"; fi
}

setup run-no-cups stopped "" ""
run
grep -q "^cupsd" "$STATE/calls.log" || fail "run.sh did not start the scheduler"
grep -q "^lpadmin -p PDF -v cups-pdf:/" "$STATE/calls.log" || fail "run.sh did not add the printer PDF"
for queue in QuorlanBind QuorlanCopy; do
  [ -e "$STATE/queue-$queue" ] && fail "run.sh added the tests' queue $queue"
done
grep -q 'no default printer: printed pages go to "PDF", as PDF files in ~/PDF' "$WORK/out" \
  || fail "run.sh did not say where pages go without a default printer: $(cat "$WORK/out")"
grep -q "Quorlan started with LPDEST=PDF" "$WORK/out" || fail "Quorlan did not print to PDF: $(cat "$WORK/out")"
no_default_change "run.sh, no default" ""

setup run-with-default running "PDF Office" Office
run
grep -q "^cupsd" "$STATE/calls.log" && fail "run.sh started a second scheduler"
grep -q "^lpadmin" "$STATE/calls.log" && fail "run.sh changed the printers: $(grep '^lpadmin' "$STATE/calls.log")"
grep -q 'printed pages go to the default printer "Office"' "$WORK/out" \
  || fail "run.sh did not name the default printer: $(cat "$WORK/out")"
grep -q "Quorlan started with LPDEST=unset" "$WORK/out" || fail "Quorlan's default printer was overridden: $(cat "$WORK/out")"
no_default_change "run.sh, default Office" Office

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
