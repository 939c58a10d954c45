#!/usr/bin/env bash
# Builds the Debian package from the build tree (build/, or $1) into $1/package/ and prints its
# path: CPack packs what `cmake --install` places, so nothing is compiled a second time.
#   bash scripts/package.sh            # build/package/qelvarin_<version>_<arch>.deb
#   apt-get install ./build/package/qelvarin_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
bash scripts/build.sh "$dir" >&2
rm -rf "$dir/package"
(cd "$dir" && cpack -G DEB -B package >&2)
ls "$dir"/package/qelvarin_*.deb
