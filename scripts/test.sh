#!/usr/bin/env bash
# Runs every test: installs what is missing, builds both trees, makes the
# Wine template prefix, starts a private Xvfb for the tests that show windows,
# runs CTest in both trees, and stops the Xvfb. Exit code non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/bootstrap.sh
jobs=$(nproc)

cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/native -j"$jobs"
cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/win32 -j"$jobs"

. scripts/wine-env.sh
bash scripts/wine-template.sh
. scripts/xvfb.sh
xvfb_start
trap xvfb_stop EXIT

status=0
ctest --test-dir build/native -j"$jobs" --output-on-failure || status=1
ctest --test-dir build/win32 -j"$jobs" --output-on-failure || status=1
exit $status
