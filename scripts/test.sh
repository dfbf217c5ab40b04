#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the native tree and both
# Windows trees, makes the Wine template prefixes, starts a private Xvfb for
# the tests that show windows, and runs CTest: the native tests, the 64-bit
# Windows tests always, the 32-bit ones where this host runs Wine's 32-bit
# loader (the 32-bit tree is built everywhere: it is what vendors ship).
# Exit code non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/bootstrap.sh
jobs=${SETUP_JOBS:-$(nproc)}
. scripts/wine-env.sh
widths=(64)
if wine_can_run32; then widths=(32 64); fi

bash scripts/build.sh native
bash scripts/build.sh win32
bash scripts/build.sh win64
bash scripts/build.sh kit
for w in "${widths[@]}"; do bash scripts/wine-template.sh "$w"; done
. scripts/xvfb.sh
xvfb_start
trap xvfb_stop EXIT

status=0
ctest --test-dir build/native -j"$jobs" --output-on-failure || status=1
for w in "${widths[@]}"; do
  # A Windows test that fails runs once more: under Wine on a loaded host a
  # process start or an X request fails now and then (the output keeps the
  # first failure, so such flakes stay visible); one that fails twice fails.
  ctest --test-dir "build/win$w" -j"$jobs" --output-on-failure --repeat until-pass:2 || status=1
done
if ! wine_can_run32; then
  echo "test: the 32-bit Windows tests did not run: $(wine_why_not32); the 64-bit ones did."
fi
exit $status
