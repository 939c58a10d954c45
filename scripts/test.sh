#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest: the normal build, the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, each fuzzer for a bounded time, and
# last the Debian package: built, checked, installed, tried and removed again. Each stage's time
# is printed as it ends ("== test.sh: … s"), and all of them again at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
times=()
begun=$SECONDS
stage_start=$SECONDS
# stage NAME: the stage that just ended took the seconds since the previous one ended.
stage() {
  local line
  line=$(printf '%-22s %5d s' "$1" $((SECONDS - stage_start)))
  times+=("$line")
  echo "== test.sh: $line"
  stage_start=$SECONDS
}
summary() {
  local status=$?
  echo "== test.sh: stage times on $jobs cores$( ((status)) && echo ", stopped by a failure")"
  printf '==   %s\n' "${times[@]}" "$(printf '%-22s %5d s' total $((SECONDS - begun)))"
}
trap summary EXIT

bash scripts/install-deps.sh
stage "install dependencies"

bash scripts/build.sh build
stage "build"
(cd build && ctest --output-on-failure -j"$jobs")
stage "tests"

bash scripts/build.sh build-asan -DQELVARIN_SANITIZE=ON
stage "sanitizer build"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$jobs" -E resources_regenerate)
stage "sanitizer tests"

bash scripts/build.sh build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQELVARIN_FUZZ=ON -DQELVARIN_GUI=OFF
stage "fuzz build"
(cd build-fuzz && ctest --output-on-failure -j"$jobs" -R 'fuzz')
stage "fuzzers"

bash scripts/package-test.sh build
stage "package test"
