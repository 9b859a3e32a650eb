#!/usr/bin/env bash
# Installs everything the build and the tests need from Debian's packages. Safe to run again.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential
  cmake
  ninja-build
  pkg-config
  qt6-base-dev
  qt6-base-dev-tools
  qt6-websockets-dev
  libqt6sql6-sqlite
  libqt6sql6-psql
  postgresql
  qt6-qpa-plugins
  libgl-dev
  libegl-dev
  libxkbcommon-dev
  zlib1g-dev
  libxlsxwriter-dev
  libarchive-dev
  libssl-dev
  cups
  cups-client
  cups-bsd
  printer-driver-cups-pdf
  libcups2-dev
  fonts-wqy-microhei
  poppler-utils
  sqlite3
  libsqlite3-dev
  unzip
  xvfb
  dbus-daemon
  xauth
  curl
  zbar-tools
  dmtx-utils
  python3-openpyxl
  libzint-dev
  qt6-translations-l10n
  chromium
  xdotool
  x11-utils
  iproute2
  libqt6sql6-psql
  postgresql
  clang
  clang-format
  libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
