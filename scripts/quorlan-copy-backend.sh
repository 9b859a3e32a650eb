#!/bin/sh
# CUPS backend "quorlan-copy" for the tests: keeps every job's document exactly as the program sent it,
# as /var/spool/quorlan-copy/<title>-job<id>.pdf (title: letters, digits, ".", "-" and "_"). A raw queue
# with this backend lets a test read printed text back whole (cups-pdf's trip through PostScript can
# lose the text of some glyphs). Installed by scripts/start-cups.sh.
if [ $# -eq 0 ]; then
  echo 'direct quorlan-copy "Unknown" "Quorlan test copy"'
  exit 0
fi
dir=/var/spool/quorlan-copy
mkdir -p "$dir" && chmod 1777 "$dir" || exit 1
title=$(printf '%s' "$3" | tr -c 'A-Za-z0-9._-' '_' | cut -c1-80)
out="$dir/$title-job$1.pdf"
if [ -n "$6" ]; then
  cat "$6" > "$out.part" || exit 1
else
  cat > "$out.part" || exit 1
fi
chmod 0644 "$out.part" && mv "$out.part" "$out"
