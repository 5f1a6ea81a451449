#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Mardevin need.
# Idempotent: runs apt-get only when a package is missing, and says nothing then. "a|b"
# takes either package (the first is installed when neither is).
# Also makes the nl_NL.UTF-8 locale available for the tests.
set -euo pipefail

PACKAGES=(
  cmake make g++ pkg-config
  qt6-base-dev
  libzip-dev
  libisal-dev zlib1g-dev
  nlohmann-json3-dev
  libgtest-dev
  unzip
  # make bench-export: wall time, CPU and peak memory of each command, and taskset to pin it
  time util-linux
  # a locale with a decimal comma, for the workbook's number test
  locales
  # the fuzz run of make test: Clang with libFuzzer, and the seed corpus script
  clang libclang-rt-14-dev python3
  # the test that reads workbooks back through LibreOffice's own API; the full Calc, which
  # the README's pictures show, serves as well
  'libreoffice-calc-nogui|libreoffice-calc' python3-uno
)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for choice in "${PACKAGES[@]}"; do
  IFS='|' read -r -a alternatives <<<"$choice"
  found=""
  for package in "${alternatives[@]}"; do
    if installed "$package"; then found=1; fi
  done
  [ -n "$found" ] || missing+=("${alternatives[0]}")
done
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The workbook must hold decimal points also where the user's locale writes a comma; the
# test that checks this needs such a locale.
if ! locale -a 2>/dev/null | grep -qix 'nl_NL\.utf-\?8'; then
  $SUDO localedef -i nl_NL -c -f UTF-8 nl_NL.UTF-8 >/dev/null 2>&1 || true
fi
