#!/usr/bin/env bash
# Sets up a Debian machine for brenthaly, builds it, and plays the show or
# runs every test:
#   ./build.sh play [brenthaly options]   install what is missing, build, play
#   ./build.sh test                       install what is missing, build, run every test
#   ./build.sh web                        install what is missing, build the browser site
#                                         in build-web/site
set -euo pipefail
cd "$(dirname "$0")"

# Playing needs the compiler, the libraries the program links and ffmpeg
# (which it starts for a video capture); the tests need their libraries too,
# and dpkg-dev and file, with which CPack finds the Debian package's
# dependencies.
play_packages=(build-essential cmake pkg-config libsdl2-dev libxmp-dev libpng-dev libdeflate-dev libsystemd-dev ffmpeg)
test_packages=("${play_packages[@]}" libgtest-dev dpkg-dev file)

# What the browser build needs besides: Debian's emscripten (with node,
# which also writes the site's compressed copies), and dpkg-dev for
# apt-get source to unpack libxmp's source package. The native build makes
# the data files and the step tables the site carries; its tests are left
# out.
web_packages=(emscripten nodejs dpkg-dev)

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
  web)
    install_missing "${play_packages[@]}" "${web_packages[@]}"
    # The data files come from the native build's generators.
    build -DBRENTHALY_TESTS=OFF
    # Debian's emcc runs its optimizer under node with Debian's own modules.
    if ! node -e 'require("acorn")' 2>/dev/null; then export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}; fi
    JOBS=$(nproc) tools/web/build-libxmp.sh build-web/libxmp build-web/libxmp/prefix
    emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release -DBRENTHALY_WERROR="${BRENTHALY_WERROR:-OFF}" \
      -DBRENTHALY_WEB_XMP="$PWD/build-web/libxmp/prefix" -DBRENTHALY_WEB_DATA="$PWD/build/data" >/dev/null
    cmake --build build-web -j "$(nproc)"
    echo "The site is in build-web/site: serve it with"
    echo "  python3 -m http.server -d build-web/site"
    echo "and open http://127.0.0.1:8000/"
    ;;
  *)
    echo "usage: ./build.sh play [options] | ./build.sh test | ./build.sh web" >&2
    exit 64
    ;;
esac
