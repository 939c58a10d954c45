#!/usr/bin/env bash
# Installs what the benchmarks compare against (7-Zip's command-line tool); quiet when it is there.
set -euo pipefail
if ! command -v 7z >/dev/null 2>&1; then
  echo "Installing p7zip-full"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends p7zip-full >/dev/null
fi
