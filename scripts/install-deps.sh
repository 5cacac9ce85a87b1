#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Packages already present are left alone; apt-get runs only when something is missing.
# Further packages may be named as arguments (make fuzz adds clang's).
set -euo pipefail

packages=(
  g++ make cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev libjpeg62-turbo-dev libeigen3-dev libexiv2-dev libnova-dev libraw-dev libcfitsio-dev qt6-image-formats-plugins
  fonts-urw-base35 fonts-dejavu-core
  libgtest-dev libbenchmark-dev
  xvfb xdotool x11-utils desktop-file-utils openbox
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
