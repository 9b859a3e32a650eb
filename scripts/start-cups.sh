#!/usr/bin/env bash
# The print system of the tests: the CUPS scheduler with the "PDF" queue (scripts/start-pdf-printer.sh)
# and the tests' own queues. cups-pdf writes each job as a PDF under the user's ~/PDF. The tests name
# the queues they print to: the machine's default printer is neither needed nor changed.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

bash "$(dirname "$0")/start-pdf-printer.sh"
# Render PDF jobs for the PostScript queue with pdftocairo: the default (Ghostscript) turns the fonts
# into Type 3 glyphs without text, so the printed PDFs could not be read back.
$SUDO lpadmin -p PDF -o pdftops-renderer-default=pdftocairo
# A second cups-pdf queue for the tests of printer choice: its jobs go to ~/PDF-QuorlanBind, so a test
# can tell which queue printed a job.
if ! lpstat -p QuorlanBind >/dev/null 2>&1; then
  printf 'Out ${HOME}/PDF-QuorlanBind\nGrp lpadmin\nDecodeHexStrings 1\n' | $SUDO tee /etc/cups/cups-pdf-QuorlanBind.conf >/dev/null
  $SUDO lpadmin -p QuorlanBind -v cups-pdf:/QuorlanBind -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd -E 2>/dev/null
  $SUDO lpadmin -p QuorlanBind -o pdftops-renderer-default=pdftocairo
fi
# A raw queue whose backend keeps each job's document exactly as sent (scripts/quorlan-copy-backend.sh,
# jobs under /var/spool/quorlan-copy): tests that must read all of a printed text bind their print type to it.
backend=/usr/lib/cups/backend/quorlan-copy
if ! cmp -s "$(dirname "$0")/quorlan-copy-backend.sh" "$backend"; then
  $SUDO install -m 0700 "$(dirname "$0")/quorlan-copy-backend.sh" "$backend"
fi
if ! lpstat -p QuorlanCopy >/dev/null 2>&1; then
  $SUDO lpadmin -p QuorlanCopy -v quorlan-copy:/ -m raw -E 2>/dev/null
fi
