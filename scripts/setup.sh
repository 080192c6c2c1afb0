#!/usr/bin/env bash
# Installs what building, running and testing Kestrel needs on Debian 12.
# Only missing packages are installed; apt-get runs as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtkmm-2.4-dev libsqlite3-dev sqlite3
  libgtest-dev libgmock-dev
  xvfb xauth xdotool openbox x11-utils python3-tk
  fonts-dejavu-core python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [[ $(id -u) -eq 0 ]]; then sudo=(); else sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
