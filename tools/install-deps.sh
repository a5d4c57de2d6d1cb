#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent and quiet.
set -euo pipefail
packages=(
  g++ clang clang-format clang-tidy lld cmake ninja-build ccache pkg-config python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev libzip-dev zlib1g-dev zip unzip
  libcurl4-openssl-dev libssl-dev libgmime-3.0-dev
  python3-aiosmtpd openssl
  qt6-base-dev qt6-qpa-plugins xvfb xauth
  locales
)
SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The size formatter's test proves its text does not follow a locale whose
# decimal mark is a comma: generate one (and a second) where they are missing.
for loc in de_DE fr_FR; do
  locale -a 2>/dev/null | grep -qix "$loc.utf-\?8" || $SUDO localedef -i "$loc" -c -f UTF-8 "$loc.UTF-8"
done
