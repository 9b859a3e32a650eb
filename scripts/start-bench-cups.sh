#!/usr/bin/env bash
# For the benchmarks only (the tests never use it): CUPS as scripts/start-cups.sh sets it up, plus a
# cups-pdf queue "QuorlanBench" of the benchmarks' own, writing to ~/PDF-QuorlanBench, so that their
# figures do not mix with the jobs of the tests.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
bash "$(dirname "$0")/start-cups.sh"
if ! lpstat -p QuorlanBench >/dev/null 2>&1; then
  printf 'Out ${HOME}/PDF-QuorlanBench\nGrp lpadmin\nDecodeHexStrings 1\n' | $SUDO tee /etc/cups/cups-pdf-QuorlanBench.conf >/dev/null
  $SUDO lpadmin -p QuorlanBench -v cups-pdf:/QuorlanBench -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd -E 2>/dev/null
  $SUDO lpadmin -p QuorlanBench -o pdftops-renderer-default=pdftocairo
fi
