#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest: the normal build, the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, each fuzzer for a bounded time, and
# last the Debian package: built, checked, installed, tried and removed again.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
bash scripts/install-deps.sh

bash scripts/build.sh build
(cd build && ctest --output-on-failure -j"$jobs")

bash scripts/build.sh build-asan -DQELVARIN_SANITIZE=ON
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$jobs" -E resources_regenerate)

bash scripts/build.sh build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQELVARIN_FUZZ=ON -DQELVARIN_GUI=OFF
(cd build-fuzz && ctest --output-on-failure -j"$jobs" -R 'fuzz')

bash scripts/package-test.sh build
