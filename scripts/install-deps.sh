#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need; quiet when all are there.
# With --package only those that building the Debian package needs (scripts/package.sh).
set -euo pipefail

# Building the programs and their package: the compilers and tools, the libraries' headers, and
# what CPack uses to make the package (dpkg-shlibdeps, file).
package_build=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev
  libsodium-dev libarchive-dev zlib1g-dev libsqlite3-dev libssl-dev
  dpkg-dev file
)

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev
  libsodium-dev libarchive-dev zlib1g-dev libsqlite3-dev libssl-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  fonts-noto-cjk fonts-dejavu-core xvfb xauth
  zip unzip e2fsprogs python3 python3-pil
  p7zip-full
  qt6-translations-l10n shared-mime-info desktop-file-utils xdg-utils libfile-mimeinfo-perl file
  libglib2.0-bin
  xdotool ccache
  dpkg-dev lintian appstream man-db bash-completion
)

if [ "${1:-}" = --package ]; then
  packages=("${package_build[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
