#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping what is
# already present. Safe to run again; runs apt-get only when something is missing.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config ccache make
  # backend libraries
  libssh-dev libssl-dev libcrypt-dev nlohmann-json3-dev libfmt-dev libboost-dev
  libarchive-dev libpng-dev zlib1g-dev libcurl4-openssl-dev
  # desktop windows
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  # desktop notifications over D-Bus (GIO)
  libglib2.0-dev
  # the page's end-to-end tests
  chromium
  # tests
  libgtest-dev libgmock-dev openssh-client openssh-server passwd xauth
  # desktop notifications: a private message bus for the notification service stand-in
  dbus-daemon
  # protected shells and shell integration: real tmux, bash and zsh
  tmux zsh bash
  # the desktop tests: a private X server, window lookup, key presses, the clipboard, screenshots
  xvfb xdotool xclip imagemagick x11-utils
  # Docker tests: a private daemon and a busybox image made locally (no registry)
  docker.io busybox-static
  # the monitoring agent's tests: the arm64 build under qemu-user, the Windows build under wine
  qemu-user-static wine64
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node.js may come from elsewhere than Debian (with its own npm); only a
# machine without node and npm gets Debian's.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "deps: installing ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
