#!/usr/bin/env bash
# Installs what the pipelines benchmark compares against: 7-Zip's command-line tool and GnuPG
# (gpg, its agent and gpgconf; tar is always there). Quiet when they are installed.
set -euo pipefail
missing=()
command -v 7z >/dev/null 2>&1 || missing+=(p7zip-full)
{ command -v gpg && command -v gpgconf && command -v gpg-agent; } >/dev/null 2>&1 || missing+=(gnupg)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
