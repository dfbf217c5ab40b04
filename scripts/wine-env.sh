# Sourced by the scripts that run Wine: the environment every run shares, and
# wine_use WIDTH, which picks the Wine loader, server and template prefix of
# one width (32 or 64). After wine_use, `wine` and `wineserver` are functions
# that call that width's loader and server; run Wine's own tools through them
# (`wine reg ...`, `wine wineboot ...`): Debian's wrappers would pick the
# 32-bit loader whenever it is installed, even where it cannot run.
#
# Debian's 32-bit loader is a 32-bit Linux program: hosts whose kernel cannot
# execute those run only the 64-bit loader. SETUP_WINE_FORCE64=1 makes a host
# that could run both take the 64-bit path, so that path is tested anywhere.

# The ANSI code page comes from the locale: 936 (GBK) by default;
# SETUP_WINE_CODEPAGE=1252, 932 or 65001 gives a prefix of that code page
# (65001: en_US with the registry's ACP set to UTF-8, see wine-template.sh).
SETUP_WINE_CODEPAGE=${SETUP_WINE_CODEPAGE:-936}
case $SETUP_WINE_CODEPAGE in
  936) export LC_ALL=zh_CN.UTF-8 ;;
  1252 | 65001) export LC_ALL=en_US.UTF-8 ;;
  932) export LC_ALL=ja_JP.UTF-8 ;;
  *) echo "wine-env: no prefix for code page $SETUP_WINE_CODEPAGE" >&2; return 2 ;;
esac
export SETUP_WINE_CODEPAGE
export WINEDEBUG=${WINEDEBUG:--all}
# Never stop to offer Mono or Gecko.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win64
SETUP_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export SETUP_ROOT
# The template prefixes of this checkout, one per width; tests copy them,
# nobody uses them directly.
SETUP_WINE_TEMPLATES=${SETUP_WINE_TEMPLATES:-$SETUP_ROOT/build/wine}

# Whether this host starts the 32-bit loader (and is not told to avoid it).
wine_can_run32() {
  [ "${SETUP_WINE_FORCE64:-0}" != 1 ] && /usr/lib/wine/wine --version >/dev/null 2>&1
}
# Why the 32-bit loader is not used, in one line (empty when it is).
wine_why_not32() {
  if [ "${SETUP_WINE_FORCE64:-0}" = 1 ]; then echo "SETUP_WINE_FORCE64=1 is set"
  elif ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "this host cannot run Wine's 32-bit loader (a 32-bit Linux program)"
  fi
}
# The width of the product's default build where it can run, else 64.
wine_default_width() { if wine_can_run32; then echo 32; else echo 64; fi; }

wine_use() {
  case $1 in
    32) SETUP_WINE_LOADER=/usr/lib/wine/wine; unset WINELOADER ;;
    64) SETUP_WINE_LOADER=/usr/lib/wine/wine64; export WINELOADER=$SETUP_WINE_LOADER ;;
    *) echo "wine-env: unknown width '$1'" >&2; return 2 ;;
  esac
  SETUP_WINE_WIDTH=$1
  # One server serves both widths in a 64-bit prefix; Debian's script starts
  # it so that it ends with the prefix's last process.
  export WINESERVER=/usr/lib/wine/wineserver
  SETUP_WINE_TEMPLATE=$SETUP_WINE_TEMPLATES/template$1
  if [ "$SETUP_WINE_CODEPAGE" != 936 ]; then SETUP_WINE_TEMPLATE+=-cp$SETUP_WINE_CODEPAGE; fi
  export SETUP_WINE_WIDTH SETUP_WINE_LOADER SETUP_WINE_TEMPLATE
}
wine() { "$SETUP_WINE_LOADER" "$@"; }
wineserver() { "$WINESERVER" "$@"; }

# copy_prefix SRC DST: a private prefix. The system's binaries are hard links
# (Wine never writes them; 1.3 GB would otherwise be copied per test); every
# other file, the registry and INI files among them, is a real copy.
copy_prefix() {
  local src=$1 dst=$2
  mkdir -p "$(dirname "$dst")"
  cp -al "$src" "$dst"
  (cd "$dst" && find . -type f ! -iregex '.*\.\(dll\|exe\|drv\|sys\|ocx\|cpl\|acm\|tlb\|ax\|ds\|nls\|ttf\|fon\|msstyles\|[a-z]*16\)' -print0 \
    | xargs -0 -r -I{} cp -p --remove-destination "$src/{}" "$dst/{}")
}
