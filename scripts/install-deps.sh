#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Mardevin need.
# Idempotent: runs apt-get only when a package is missing, and says nothing then.
set -euo pipefail

PACKAGES=(
  cmake make g++ pkg-config
  qt6-base-dev
  libzip-dev
  libxlsxwriter-dev
  nlohmann-json3-dev
  libgtest-dev
  unzip
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing missing packages: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
