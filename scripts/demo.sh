#!/usr/bin/env bash
# Runs the setup program on the demo product under Wine: builds what is
# missing, makes the demo setup folder with setuppack, and starts Setup.exe.
# With a display the user drives it; without one it runs under a private
# Xvfb and saves screenshots in out/demo/screenshots.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/bootstrap.sh >&2
jobs=$(nproc)
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/native -j"$jobs" --target setuppack >/dev/null
cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/win32 -j"$jobs" --target Setup cellctrl DemoApp uidriver >/dev/null

out=$root/out/demo
rm -rf "$out/description" "$out/setup" "$out/screenshots"
mkdir -p "$out/screenshots"
cp -r demo/product "$out/description"
cp build/win32/demo/DemoApp.exe "$out/description/packages/程序.pak/主程序.exe"
cp build/win32/tools/cellctrl/CellCtrl5.ocx "$out/description/packages/程序.pak/"
build/native/tools/setuppack/setuppack folder --program build/win32/bin/Setup.exe \
  "$out/description" "$out/setup" >&2
echo "demo: setup folder at $out/setup" >&2

. scripts/wine-env.sh
bash scripts/wine-template.sh
# A prefix of the demo's own, fresh each run: the developer's is never touched.
rm -rf "$out/prefix"
copy_prefix "$SETUP_WINE_TEMPLATE" "$out/prefix"
export WINEPREFIX=$out/prefix

if [ -n "${DISPLAY:-}" ] && xset q >/dev/null 2>&1; then
  echo "demo: starting Setup.exe on $DISPLAY" >&2
  wine "$out/setup/Setup.exe"
  wineserver -w
  exit 0
fi

. scripts/xvfb.sh
xvfb_start
trap 'wineserver -k >/dev/null 2>&1; xvfb_stop' EXIT
wine "$out/setup/Setup.exe" &
uidriver() { wine build/win32/tools/uidriver/uidriver.exe "$@"; }
shot() { import -window root "$out/screenshots/$1.png"; echo "demo: screenshot $out/screenshots/$1.png" >&2; }
uidriver wait-window --class TFrmMain --timeout 20000 >/dev/null
sleep 0.5
shot 01-background
uidriver msgbox --timeout 5000 >/dev/null 2>&1 || true
sleep 0.2
shot 02-start-up-check
