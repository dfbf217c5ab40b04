#!/usr/bin/env bash
# Runs the setup program on the demo product under Wine: builds what is
# missing, makes the demo setup folder with setuppack, and starts Setup.exe.
#   scripts/demo.sh            the product is installed (an older version):
#                              maintenance window, then the upgrade
#   scripts/demo.sh --install  a clean machine: Setup.exe /install with
#                              Browse, then the normal start finds the product
#   scripts/demo.sh --silent   the product is installed: an unattended
#                              upgrade (Setup.exe /S /LOG=...), no window;
#                              prints its exit code and its log
# With a display the user drives it; without one it runs under a private
# Xvfb, drives every page with uidriver, saves a screenshot of each in
# out/demo/screenshots, and prints what was installed.
#   scripts/demo.sh --dpi 144  (with any of the above) the screen at that
#                              DPI (Wine's LogPixels in the demo's prefix):
#                              96 is 100 %, 144 is 150 %, 192 is 200 %
set -euo pipefail
mode=upgrade
dpi=
usage() { echo "usage: scripts/demo.sh [--install|--silent] [--dpi 96|120|144|192]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --install) mode=install ;;
    --silent) mode=silent ;;
    --dpi) [ $# -ge 2 ] || usage; dpi=$2; shift ;;
    --dpi=*) dpi=${1#--dpi=} ;;
    *) usage ;;
  esac
  shift
done
if [ -n "$dpi" ] && ! [[ "$dpi" =~ ^[0-9]+$ && "$dpi" -ge 96 && "$dpi" -le 480 ]]; then
  echo "demo: --dpi takes a number from 96 to 480" >&2; exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/bootstrap.sh >&2
. scripts/wine-env.sh
# The 32-bit build is what vendors ship; hosts that cannot run its loader
# show the 64-bit build of the same program.
width=$(wine_default_width)
if [ "$width" = 32 ]; then echo "demo: the 32-bit Setup.exe" >&2
else echo "demo: the 64-bit Setup.exe, since $(wine_why_not32)" >&2; fi
wine_use "$width"
tree=build/win$width
bash scripts/build.sh native setuppack >/dev/null
bash scripts/build.sh "win$width" Setup cellctrl DemoApp uidriver >/dev/null

out=$root/out/demo
rm -rf "$out/description" "$out/setup" "$out/screenshots"
mkdir -p "$out/screenshots"
cp -r demo/product "$out/description"
cp "$tree/demo/DemoApp.exe" "$out/description/packages/程序.pak/主程序.exe"
cp "$tree/tools/cellctrl/CellCtrl5.ocx" "$out/description/packages/程序.pak/"
build/native/tools/setuppack/setuppack folder --program "$tree/bin/Setup.exe" \
  "$out/description" "$out/setup" >&2
echo "demo: setup folder at $out/setup" >&2

bash scripts/wine-template.sh "$width"
# A prefix of the demo's own, fresh each run: the developer's is never touched.
rm -rf "$out/prefix"
copy_prefix "$SETUP_WINE_TEMPLATE" "$out/prefix"
export WINEPREFIX=$out/prefix
if [ -n "$dpi" ]; then
  # Where Wine reads the screen's DPI from, older and newer versions.
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  wine reg add 'HKCC\Software\Fonts' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  wineserver -w
  echo "demo: the screen at $dpi DPI" >&2
fi
if [ "$mode" != install ]; then
  # The demo product is already installed (an older version), so the start-up
  # check leads to the maintenance window and the upgrade. Its keys live in
  # the registry view of the program's width.
  install_dir='C:\Program Files\ZKPV\'
  wine reg add 'HKLM\SOFTWARE\Talvenor\ZKPV' /v LDIR /t REG_SZ /d "$install_dir" /reg:$width /f >/dev/null 2>&1
  wine reg add 'HKLM\SOFTWARE\Talvenor\ZKPV' /v LVER /t REG_SZ /d V3.1.0 /reg:$width /f >/dev/null 2>&1
  # The session that wrote them has no display: let it end, so that the
  # program's session starts with one.
  wineserver -w
fi

# What the upgrade put on the machine, seen from outside the program.
show_installed() {
  drive_c=$WINEPREFIX/drive_c
  app="$drive_c/Program Files/ZKPV"
  echo "== installed files ($app)"
  (cd "$app" && find . -type f | sort)
  echo "== UnInstall.ini"
  iconv -f gbk -t utf-8 "$app/UnInstall.ini"
  echo "== registry"
  # reg prints in the console's code page, GBK here.
  wine reg query 'HKLM\SOFTWARE\Talvenor\ZKPV' /reg:$width 2>/dev/null | iconv -f gbk -t utf-8 | tr -d '\r' | grep -v '^$'
  wine reg query 'HKCR\CLSID\{01E85C96-0576-423C-AA35-4DE078412088}\InprocServer32' /reg:$width 2>/dev/null | iconv -f gbk -t utf-8 | tr -d '\r' | grep -v '^$'
  echo "== shortcuts"
  find "$drive_c/users" -name '*.lnk' -newer "$out/setup/initconfig" | sort | while read -r lnk; do
    echo "$lnk"
    lnkinfo -c windows-936 "$lnk" 2>/dev/null | grep -E 'Local path|Working directory' | sed 's/^/    /'
  done
}

if [ "$mode" = silent ]; then
  # No window at all: no display is needed.
  log='C:\setup-demo.log'
  echo "demo: Setup.exe /S /LOG=$log" >&2
  code=0
  wine "$out/setup/Setup.exe" /S "/LOG=$log" || code=$?
  wineserver -w
  echo "== exit code $code"
  echo "== log ($log)"
  tr -d '\r' <"$WINEPREFIX/drive_c/setup-demo.log"
  show_installed
  exit 0
fi

if [ -n "${DISPLAY:-}" ] && xset q >/dev/null 2>&1; then
  echo "demo: starting Setup.exe on $DISPLAY" >&2
  if [ "$mode" = install ]; then
    wine "$out/setup/Setup.exe" /install
    wineserver -w
  fi
  wine "$out/setup/Setup.exe"
  wineserver -w
  exit 0
fi

. scripts/xvfb.sh
xvfb_start
trap 'wineserver -k >/dev/null 2>&1; xvfb_stop' EXIT
ui() { wine "$tree/tools/uidriver/uidriver.exe" --utf8 "$@"; }
n=0
shot() {
  sleep 0.4
  n=$((n + 1))
  local file
  file=$(printf '%s/screenshots/%02d-%s.png' "$out" "$n" "$1")
  import -window root "$file"
  echo "demo: screenshot $file" >&2
}

install_run() {
  wine "$out/setup/Setup.exe" /install &
  ui wait-window --class TFrmMain --timeout 20000 >/dev/null
  shot background
  ui wait-window --class TFrmSet --timeout 20000 >/dev/null
  shot install-welcome
  ui click --class TFrmSet --text '下一步(N) >' >/dev/null
  shot install-directory
  ui click --class TFrmSet --text '浏览(R)' >/dev/null
  ui wait-window --class TFDir >/dev/null
  shot install-chooser
  ui click --class TFDir --text '确定' >/dev/null
  ui wait-gone --class TFDir >/dev/null
  ui click --class TFrmSet --text '下一步(N) >' >/dev/null
  shot install-ready
  ui click --class TFrmSet --text '取消(C)' >/dev/null
  ui wait-window --class TFrmInfo >/dev/null
  shot install-quit-question
  ui click --class TFrmInfo --text '继续(R)' >/dev/null
  ui wait-gone --class TFrmInfo >/dev/null
  ui click --class TFrmSet --text '下一步(N) >' >/dev/null
  shot install-progress
  ui wait-text --class TFrmSet --text '完成(F)' --value '完成(&F)' --timeout 60000 >/dev/null
  shot install-finished
  ui click --class TFrmSet --text '完成(F)' >/dev/null
  ui wait-gone --class TFrmMain --timeout 20000 >/dev/null
  wineserver -w
}

upgrade_run() {
  wine "$out/setup/Setup.exe" &
  ui wait-window --class TFrmMain --timeout 20000 >/dev/null
  shot background
  ui wait-window --class Tsyscheck --timeout 20000 >/dev/null
  shot maintenance
  ui click --class Tsyscheck --text '下一步(N) >' --timeout 10000 >/dev/null
  ui wait-window --class Tfrmmodify --timeout 10000 >/dev/null
  shot upgrade-directory
  ui click --class Tfrmmodify --text '取消(C)' >/dev/null
  ui wait-window --class Tfrminfo2 >/dev/null
  shot upgrade-quit-question
  ui click --class Tfrminfo2 --text '继续(R)' >/dev/null
  ui wait-gone --class Tfrminfo2 >/dev/null
  ui click --class Tfrmmodify --text '下一步(N) >' >/dev/null
  shot upgrade-ready
  ui click --class Tfrmmodify --text '下一步(N) >' >/dev/null
  shot upgrade-progress
  ui wait-text --class Tfrmmodify --text '完成(F)' --value '完成(&F)' --timeout 60000 >/dev/null
  shot upgrade-finished
  ui click --class Tfrmmodify --text '完成(F)' >/dev/null
  ui wait-gone --class TFrmMain --timeout 20000 >/dev/null
  wineserver -w
}

if [ "$mode" = install ]; then install_run; fi
upgrade_run
show_installed
