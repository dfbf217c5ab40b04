# Sourced by the scripts that run Wine: the environment every run shares.
# ANSI code page 936 (GBK) comes from this locale.
export LC_ALL=zh_CN.UTF-8
export WINEDEBUG=${WINEDEBUG:--all}
# Never stop to offer Mono or Gecko.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win64
SETUP_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export SETUP_ROOT
# The template prefix of this run; tests copy it, nobody uses it directly.
export SETUP_WINE_TEMPLATE=${SETUP_WINE_TEMPLATE:-$SETUP_ROOT/build/wine/template}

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
