#!/usr/bin/env bash
# The link files that CreateShortcuts makes, read by lnkinfo (liblnk), a
# reader of the link format that is not the system's: each link's local
# path and working directory must be what the test expected them to be.
# Usage: worker_lnkinfo.sh WORKER_TESTS_EXE WINE_TEST_COMMAND...
set -euo pipefail
exe=$1
shift
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
SETUP_LINK_EXPORT="Z:$(printf '%s' "$out" | tr / '\\')"
export SETUP_LINK_EXPORT
"$@" "$exe" --gtest_filter=ShortcutsTest.LinksTheirTargetsWorkingDirectoriesAndRecords >"$out/test.log" 2>&1 ||
  { cat "$out/test.log"; exit 1; }
[ -s "$out/expected.txt" ] || { echo "no link was exported"; exit 1; }

# lnkinfo prints "<tab>Local path<tabs>: value"; an absent field is empty.
field() { sed -n "s/^\t$1\t*: //p" | head -n 1; }
status=0
checked=0
while IFS='|' read -r name path dir; do
  info=$(lnkinfo -c windows-936 "$out/$name")
  got_path=$(printf '%s\n' "$info" | field 'Local path')
  got_dir=$(printf '%s\n' "$info" | field 'Working directory')
  if [ "$got_path" != "$path" ] || [ "$got_dir" != "$dir" ]; then
    printf 'FAIL %s\n  path: %s\n  want: %s\n  dir:  %s\n  want: %s\n' "$name" "$got_path" "$path" "$got_dir" "$dir"
    status=1
  fi
  checked=$((checked + 1))
done < "$out/expected.txt"
echo "$checked links read by lnkinfo"
[ "$checked" -gt 0 ] || status=1
exit $status
