#!/usr/bin/env bash
# Makes sure the CUPS scheduler runs and a printer exists: the cups-pdf queue "PDF", which writes each
# job as a PDF file into the user's ~/PDF. Says what it did. The machine's default printer is never
# changed.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if ! lpstat -r 2>/dev/null | grep -q "is running"; then
  echo "starting the CUPS scheduler"
  $SUDO mkdir -p /run/cups
  $SUDO cupsd
  for _ in $(seq 1 50); do
    lpstat -r 2>/dev/null | grep -q "is running" && break
    sleep 0.1
  done
fi
if ! lpstat -p PDF >/dev/null 2>&1; then
  echo "adding the printer \"PDF\" (cups-pdf)"
  $SUDO lpadmin -p PDF -v cups-pdf:/ -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd -E
  # Render PDF jobs with pdftocairo: the default (Ghostscript) turns the fonts into Type 3 glyphs
  # without text, so the printed PDFs could not be read back.
  $SUDO lpadmin -p PDF -o pdftops-renderer-default=pdftocairo
fi
echo "CUPS runs; the printer \"PDF\" writes each job as a PDF into ~/PDF"
