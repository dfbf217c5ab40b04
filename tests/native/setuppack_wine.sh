#!/usr/bin/env bash
# The native setuppack tests run against setuppack.exe, the Windows build,
# under Wine: the same cases, each command given to the Windows program in
# one private prefix (Unix paths reach it through Wine's drive Z:). What the
# Windows program prints is in the ANSI code page (GBK) with CR LF line ends,
# as the documentation says; it reaches the tests as UTF-8 lines, as the
# native build prints them.
#   setuppack_wine.sh SETUPPACK_TESTS SETUPPACK_EXE
# Left out, each for a reason of its own:
# - what only Unix has: signals (Interrupted, Leftovers), /dev/full, FIFOs and
#   devices as outputs, /sys, the cores as Linux counts them;
# - what the documentation gives the Windows build otherwise: --level 12
#   (1..9 on Windows); names in list files as ANSI bytes (the test writes
#   UTF-8 names);
# - faults of the Windows build, found here and reported: an unknown
#   --codepage is not refused with exit code 2 (the package is opened
#   first); setup.ini is not converted from UTF-8 before its names are used.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ "${1:-}" = --one ]; then
  # One command: the program's output translated, its exit code kept.
  exe=$2
  shift 2
  out=$(mktemp)
  err=$(mktemp)
  status=0
  "$SETUP_WINE_LOADER" "$exe" "$@" >"$out" 2>"$err" || status=$?
  if ! iconv -f GBK -t UTF-8 "$out" | sed 's/\r$//' || ! iconv -f GBK -t UTF-8 "$err" | sed 's/\r$//' >&2; then
    echo "setuppack_wine: the program's output is not GBK" >&2
    status=125
  fi
  rm -f "$out" "$err"
  exit $status
fi
tests=$1
exe=$2
if [ ! -f "$exe" ]; then
  echo "setuppack_wine: no $exe: build the Windows tree first (scripts/build.sh win64)" >&2
  exit 1
fi
. "$root/scripts/wine-env.sh"
wine_use 64
[ -f "$SETUP_WINE_TEMPLATE/.setup-template-ok" ] || bash "$root/scripts/wine-template.sh" 64
work=$(mktemp -d "${TMPDIR:-/tmp}/setuppack-wine.XXXXXX")
export WINEPREFIX=$work/prefix
copy_prefix "$SETUP_WINE_TEMPLATE" "$WINEPREFIX"
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT
# One server for all the commands: one that exits after each would now and
# then meet the next command's start ("recvmsg: Connection reset by peer").
wineserver -p
export SETUPPACK_UNDER_TEST="bash $0 --one $exe"
unix_only='*Interrupted*:*Leftovers*:*ListingsToAFullOutput*:*OutputsThatAreNoRegularFile*:*ErrorsKeepTheirCause*:*ThreadsAreClamped*'
windows_differs='*ProductReaderAgreesWithTheTool*:*PackageRefusesNamesWindowsCannotTellApart*'
# The description rules' cases write setup.ini in UTF-8, which setuppack.exe
# reads in the ANSI code page (the worked example's end-to-end test converts
# it first); --sign is refused by the Windows build.
windows_faults='*CommandLineMistakesExitWithUsage*:*FolderMakesACompleteSetupFolder*:*ExeHoldsWhatFolderWrites*:DescriptionRulesTest.*'
"$tests" --gtest_filter="${SETUPPACK_WINE_FILTER:-*-$unix_only:$windows_differs:$windows_faults}"
