#!/usr/bin/env bash
# Sets up a Debian machine for brenthaly, builds it, and plays the show or
# runs every test:
#   ./build.sh play [brenthaly options]   install what is missing, build, play
#   ./build.sh test                       install what is missing, build, run every test
set -euo pipefail
cd "$(dirname "$0")"

# Playing needs the compiler, the libraries the program links and ffmpeg
# (which it starts for a video capture); the tests need their libraries too,
# and dpkg-dev and file, with which CPack finds the Debian package's
# dependencies.
play_packages=(build-essential cmake pkg-config libsdl2-dev libxmp-dev libpng-dev ffmpeg)
test_packages=("${play_packages[@]}" libgtest-dev libgmock-dev libbenchmark-dev dpkg-dev file)

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# build [cmake options]
build() {
  # CI sets BRENTHALY_WERROR=ON: there a warning fails the build.
  cmake --preset release -DBRENTHALY_WERROR="${BRENTHALY_WERROR:-OFF}" "$@" >/dev/null
  cmake --build --preset release -j "$(nproc)"
}

what=${1:-play}
[ $# -gt 0 ] && shift
case "$what" in
  play)
    install_missing "${play_packages[@]}"
    build -DBRENTHALY_TESTS=OFF
    exec build/brenthaly "$@"
    ;;
  test)
    install_missing "${test_packages[@]}"
    build -DBRENTHALY_TESTS=ON
    ctest --preset release -j "$(nproc)"
    ;;
  *)
    echo "usage: ./build.sh play [options] | ./build.sh test" >&2
    exit 64
    ;;
esac
