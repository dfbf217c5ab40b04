#!/usr/bin/env bash
# Configures and builds one tree, all of it or the targets named:
#   scripts/build.sh TREE [TARGET...]
#   native  host g++, Debug, address and undefined-behaviour sanitizers
#   win32   32-bit Windows (i686 MinGW-w64), Release
#   win64   64-bit Windows (x86_64 MinGW-w64), Release
#   bench   host g++, Release without sanitizers
#   kit     the vendors' kit (scripts/kit.sh): a Debian package and a
#           .tar.gz in out/kit, from a Release tree without sanitizers
# SETUP_JOBS sets the parallel jobs (default: the number of cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=${1:?usage: scripts/build.sh native|win32|win64|bench|kit [TARGET...]}
shift
if [ "$tree" = kit ]; then exec bash "$root/scripts/kit.sh"; fi
case $tree in
  native) args=(-DCMAKE_BUILD_TYPE=Debug) ;;
  win32) args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release) ;;
  win64) args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release) ;;
  bench) args=(-DCMAKE_BUILD_TYPE=Release -DSETUP_SANITIZE=OFF) ;;
  *) echo "build: unknown tree '$tree' (native, win32, win64, bench)" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$root/build/$tree" "${args[@]}" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$root/build/$tree" -j"${SETUP_JOBS:-$(nproc)}" "${targets[@]}"
