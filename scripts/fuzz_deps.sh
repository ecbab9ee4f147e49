#!/usr/bin/env bash
# Installs the Debian packages `make fuzz` needs, skipping what is already
# present: the compiler and the libraries of the code under test, and AFL++
# (afl-fuzz, its runtime and libAFLDriver). Runs apt-get only when something
# is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config ccache make
  libssh-dev libssl-dev libcrypt-dev nlohmann-json3-dev libfmt-dev
  afl++
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "fuzz deps: installing ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
