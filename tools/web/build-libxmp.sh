#!/usr/bin/env bash
# Builds libxmp for WebAssembly from Debian's own source package, the same
# version the native build links, into PREFIX (include/xmp.h, lib/libxmp.a).
# The source is fetched through a private apt configuration inside WORK: its
# own sources list, state and cache, so that the system's apt setup is never
# touched.
#   tools/web/build-libxmp.sh WORK PREFIX
set -euo pipefail

work=$(realpath -m "${1:?usage: build-libxmp.sh WORK PREFIX}")
prefix=$(realpath -m "${2:?usage: build-libxmp.sh WORK PREFIX}")
# The source version of the installed library (a binary rebuild's +bN is
# not part of it).
version=$(dpkg-query -W -f='${Version}' libxmp-dev 2>/dev/null || true)
version=${version%%+b*}

if [ -f "$prefix/lib/libxmp.a" ] && [ -f "$prefix/include/xmp.h" ] && [ -f "$prefix/.version" ] &&
   [ "$(cat "$prefix/.version")" = "$version" ]; then
  exit 0
fi

# Debian's emcc runs its optimizer under node with Debian's own node modules.
if ! node -e 'require("acorn")' 2>/dev/null; then export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}; fi

apt_dir=$work/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/etc" "$work/src"
# The same archive and suite the machine installs from.
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
echo "deb-src http://deb.debian.org/debian $suite main" > "$apt_dir/etc/sources.list"
apt_options=(
  -o Dir::Etc::sourcelist="$apt_dir/etc/sources.list"
  -o Dir::Etc::sourceparts=-
  -o Dir::State="$apt_dir"
  -o Dir::State::lists="$apt_dir/lists"
  -o Dir::State::status=/var/lib/dpkg/status
  -o Dir::Cache="$apt_dir/cache"
  -o Debug::NoLocking=1
  -o APT::Sandbox::User=root
)
apt-get "${apt_options[@]}" -q update
rm -rf "$work/src"
mkdir -p "$work/src"
source_version=${version:+=$version}
(cd "$work/src" && apt-get "${apt_options[@]}" -q source --only-source "libxmp$source_version")
source_dir=$(find "$work/src" -maxdepth 1 -mindepth 1 -type d -name 'libxmp-*' | head -n 1)
[ -n "$source_dir" ] || { echo "build-libxmp.sh: apt-get source gave no libxmp source tree" >&2; exit 1; }

cd "$source_dir"
[ -x configure ] || autoreconf -fi
emconfigure ./configure --host=wasm32-unknown-emscripten --disable-shared --enable-static --prefix="$prefix" \
  CFLAGS="-O2" > "$work/configure.log"
emmake make -j "${JOBS:-6}" > "$work/make.log"
mkdir -p "$prefix/lib" "$prefix/include"
cp include/xmp.h "$prefix/include/"
lib=$(find . -name 'libxmp.a' | head -n 1)
[ -n "$lib" ] || { echo "build-libxmp.sh: the build made no libxmp.a (see $work/make.log)" >&2; exit 1; }
cp "$lib" "$prefix/lib/"
echo "$version" > "$prefix/.version"
