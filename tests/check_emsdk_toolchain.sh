#!/usr/bin/env bash
# Checks that the web build finds Emscripten's toolchain file where an
# Emscripten SDK keeps it (EMSDK, as emsdk_env sets it), before Debian's.
#   check_emsdk_toolchain.sh SOURCE_DIR GENERATOR
set -euo pipefail
source_dir=$1 generator=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A stand-in SDK: its toolchain file says it was read, then is Debian's.
platform=$work/emsdk/upstream/emscripten/cmake/Modules/Platform
mkdir -p "$platform"
cat >"$platform/Emscripten.cmake" <<'TOOLCHAIN'
message(STATUS "toolchain file of the SDK in EMSDK")
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
TOOLCHAIN
said=$(EMSDK=$work/emsdk cmake -S "$source_dir" -B "$work/build" -G "$generator" \
       --toolchain "$source_dir/cmake/emscripten.cmake" -DCMAKE_BUILD_TYPE=Release 2>&1) || {
  echo "$said"
  echo "FAILED: the build could not be configured with EMSDK set"
  exit 1
}
grep -qF "toolchain file of the SDK in EMSDK" <<<"$said" || {
  echo "$said"
  echo "FAILED: the toolchain file in EMSDK was not used"
  exit 1
}
echo "the toolchain file in EMSDK was used"
