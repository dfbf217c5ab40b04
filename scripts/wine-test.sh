#!/usr/bin/env bash
# Runs one Windows program under Wine in a private copy of the template
# prefix, so that no test sees another's registry or user folders, and none
# touches the developer's own prefix. Exit code: the program's.
# SETUP_WINE_KEEP=1 keeps the prefix and prints its path.
set -uo pipefail
. "$(dirname "$0")/wine-env.sh"
if [ ! -f "$SETUP_WINE_TEMPLATE/.setup-template-ok" ]; then
  mkdir -p "$(dirname "$SETUP_WINE_TEMPLATE")"
  flock "$(dirname "$SETUP_WINE_TEMPLATE")/.template.lock" bash "$(dirname "$0")/wine-template.sh"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/setup-wine.XXXXXX")
export WINEPREFIX=$work/prefix
copy_prefix "$SETUP_WINE_TEMPLATE" "$WINEPREFIX"
cleanup() {
  wineserver -k >/dev/null 2>&1
  if [ "${SETUP_WINE_KEEP:-0}" = 1 ]; then echo "wine-test: prefix kept at $WINEPREFIX" >&2
  else rm -rf "$work"; fi
}
trap cleanup EXIT
wine "$@"
