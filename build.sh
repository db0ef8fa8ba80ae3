#!/usr/bin/env bash
# Sets up a Debian machine for brenthaly, builds it, and plays the show or
# runs every test:
#   ./build.sh play [brenthaly options]   install what is missing, build, play
#   ./build.sh test                       install what is missing, build, run every test
set -euo pipefail
cd "$(dirname "$0")"

packages=(build-essential cmake pkg-config libsdl2-dev libxmp-dev libpng-dev
          libgtest-dev libgmock-dev libbenchmark-dev ffmpeg)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

build() {
  # CI sets BRENTHALY_WERROR=ON: there a warning fails the build.
  cmake --preset release -DBRENTHALY_WERROR="${BRENTHALY_WERROR:-OFF}" >/dev/null
  cmake --build --preset release -j "$(nproc)"
}

what=${1:-play}
[ $# -gt 0 ] && shift
case "$what" in
  play)
    install_missing
    build
    exec build/brenthaly "$@"
    ;;
  test)
    install_missing
    build
    ctest --preset release -j "$(nproc)"
    ;;
  *)
    echo "usage: ./build.sh play [options] | ./build.sh test" >&2
    exit 64
    ;;
esac
