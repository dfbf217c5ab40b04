#!/usr/bin/env bash
# Runs one Windows program under Wine in a private copy of the template
# prefix of its width, so that no test sees another's registry or user
# folders, and none touches the developer's own prefix. Exit code: the
# program's.
#   scripts/wine-test.sh [--width 32|64] PROGRAM [ARG...]
# The width defaults to the one this host runs (see wine-env.sh).
# SETUP_WINE_KEEP=1 keeps the prefix and prints its path.
# SETUP_OWN_DISPLAY=1 runs it on an X display of its own: a program under
# Wine loses its keyboard focus whenever another X client on its display
# takes the input focus, so tests that look at the focus do not share one.
set -uo pipefail
if [ "${SETUP_OWN_DISPLAY:-0}" = 1 ] && [ -z "${SETUP_ON_OWN_DISPLAY:-}" ]; then
  SETUP_ON_OWN_DISPLAY=1 exec "$(dirname "$0")/own-display.sh" "$0" "$@"
fi
. "$(dirname "$0")/wine-env.sh"
width=
if [ "${1:-}" = --width ]; then width=$2; shift 2; fi
wine_use "${width:-$(wine_default_width)}" || exit 2
if [ ! -f "$SETUP_WINE_TEMPLATE/.setup-template-ok" ]; then
  bash "$(dirname "$0")/wine-template.sh" "$SETUP_WINE_WIDTH" || exit 2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/setup-wine.XXXXXX")
export WINEPREFIX=$work/prefix
drive_d=
# The prefix: a copy of the template, with D: on a file system of its own
# where the host has a tmpfs (/dev/shm), so that a drive's free space read
# from the wrong drive shows in a test.
make_prefix() {
  rm -rf "$WINEPREFIX" ${drive_d:+"$drive_d"}
  drive_d=
  copy_prefix "$SETUP_WINE_TEMPLATE" "$WINEPREFIX"
  if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ "$(stat -c %d /dev/shm)" != "$(stat -c %d "$work")" ]; then
    drive_d=$(mktemp -d /dev/shm/setup-drive-d.XXXXXX) && ln -sfn "$drive_d" "$WINEPREFIX/dosdevices/d:"
  fi
}
make_prefix
cleanup() {
  wineserver -k >/dev/null 2>&1
  if [ "${SETUP_WINE_KEEP:-0}" = 1 ]; then echo "wine-test: prefix kept at $WINEPREFIX (D: at ${drive_d:-its drive_d})" >&2
  else rm -rf "$work" ${drive_d:+"$drive_d"}; fi
}
trap cleanup EXIT
wine "$@"
rc=$?
# Wine 8's 32-bit loader now and then dies of a Linux SIGSEGV as a busy
# machine's process ends, after the program itself is done. A crash of the
# program is a Windows exception with a code of its own, never this one; so
# the run is made once more, in a fresh copy of the prefix, and said.
if [ "$rc" = 139 ]; then
  echo "wine-test: the Wine loader itself died of SIGSEGV (exit 139); running $1 once more in a fresh prefix" >&2
  wineserver -k >/dev/null 2>&1
  make_prefix
  wine "$@"
  rc=$?
fi
exit $rc
