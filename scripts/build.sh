#!/usr/bin/env bash
# Configures and builds into build/ (or $1), with any further arguments passed to CMake.
# Uses ccache when it is installed, so a second build of the same sources costs little, also in
# another clone: paths below the repository are hashed relative to it (CCACHE_BASEDIR), and the
# debug information names them relative to it too (-fdebug-prefix-map), so that an object compiled
# in /srv/a/build serves /tmp/b/build as it is, its debug information still right.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
dir=${1:-build}
shift || true
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$root
fi
if [ ! -f "$dir/build.ninja" ]; then
  # CMake takes CFLAGS and CXXFLAGS in at the first configure only; a build tree keeps them.
  CFLAGS="-fdebug-prefix-map=$root=. ${CFLAGS:-}" CXXFLAGS="-fdebug-prefix-map=$root=. ${CXXFLAGS:-}" \
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
fi
# The build's own status: grep fails when it has nothing to show, which is no failure.
status=0
cmake --build "$dir" -- -j"$(nproc)" | grep -v -E '^\[[0-9]+/[0-9]+\] ' || status=${PIPESTATUS[0]}
exit "$status"
