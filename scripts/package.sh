#!/usr/bin/env bash
# Builds the Debian package and prints its path.
#   bash scripts/package.sh        # build-package/package/qelvarin_<version>_<arch>.deb
#   bash scripts/package.sh DIR    # DIR/package/…, from the build tree DIR (CI's package test)
# Without DIR it installs what building needs (scripts/install-deps.sh --package) and builds, in a
# tree of its own, only the programs and what the package installs: no tests, no benchmarks. With
# DIR it packs that tree as it was built (brought up to date first). Either way CPack packs what
# `cmake --install` places, so nothing is compiled twice.
#   apt-get install ./build-package/package/qelvarin_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ge 1 ]; then
  dir=$1
  bash scripts/build.sh "$dir" >&2
else
  dir=build-package
  bash scripts/install-deps.sh --package >&2
  start=$SECONDS
  bash scripts/build.sh "$dir" -DQELVARIN_TESTS=OFF >&2
  echo "package.sh: built in $((SECONDS - start)) s" >&2
fi
rm -rf "$dir/package"
(cd "$dir" && cpack -G DEB -B package >&2)
ls "$dir"/package/qelvarin_*.deb
