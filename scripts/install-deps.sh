#!/usr/bin/env bash
# Installs the Debian packages inkmarch builds and tests with, skipping those already present.
set -euo pipefail

packages=(
  cmake g++ pkg-config make
  libsdl2-dev libepoxy-dev libgl-dev libegl-dev libgl1-mesa-dri libegl1
  libimgui-dev libbullet-dev libsqlite3-dev nlohmann-json3-dev
  libspdlog-dev libcli11-dev libglm-dev libstb-dev fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth
  xdotool libx11-dev libxtst-dev libxdamage-dev
  clang libclang-rt-14-dev
  # The browser build (scripts/web.sh): its compiler, the tools that unpack and prepare Debian's
  # source packages of its libraries, and the browser its tests play in.
  emscripten dpkg-dev tcl chromium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
# The downloaded archives are not needed once installed, and the suite's builds need the room.
"${sudo_cmd[@]}" apt-get clean
