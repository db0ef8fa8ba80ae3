#!/usr/bin/env bash
# Builds libxmp for WebAssembly from Debian's own source package, the same
# version the native build links, into PREFIX (include/xmp.h, lib/libxmp.a).
# The source comes through the machine's configured package sources: apt-get
# source as they are when they list source packages; otherwise the same
# entries (archives, suites, keys, proxies) with source packages added, in a
# private apt state inside WORK, so that the system's apt setup is never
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

rm -rf "$work/src"
mkdir -p "$work/src"
source_version=${version:+=$version}

# The machine's own sources, each binary entry also as a source entry.
private_sources() {
  local apt_dir=$1
  local parts
  parts=$(apt-config shell dir Dir::Etc::sourceparts/d | sed -n "s/^dir='\(.*\)'$/\1/p")
  local list
  list=$(apt-config shell file Dir::Etc::sourcelist/f | sed -n "s/^file='\(.*\)'$/\1/p")
  mkdir -p "$apt_dir/parts"
  rm -f "$apt_dir/parts/"*
  : > "$apt_dir/sources.list"
  for file in "$list" "$parts"/*.list; do
    [ -f "$file" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" >> "$apt_dir/sources.list"
  done
  for file in "$parts"/*.sources; do
    [ -f "$file" ] || continue
    sed 's/^Types:.*$/Types: deb-src/' "$file" > "$apt_dir/parts/$(basename "$file")"
  done
}

if ! (cd "$work/src" && apt-get -q source --only-source "libxmp$source_version" 2>"$work/apt-source.log"); then
  apt_dir=$work/apt
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  private_sources "$apt_dir"
  apt_options=(
    -o Dir::Etc::sourcelist="$apt_dir/sources.list"
    -o Dir::Etc::sourceparts="$apt_dir/parts"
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
  (cd "$work/src" && apt-get "${apt_options[@]}" -q source --only-source "libxmp$source_version")
fi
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
