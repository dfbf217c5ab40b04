#!/usr/bin/env bash
# The vendors' kit from outside: the Debian package lists what it promises,
# and the setuppack inside it, unpacked with dpkg-deb -x, makes a single
# file of the worked example that installs under Wine.
#   kit_test.sh KITDIR WIDTH      (KITDIR: out/kit, made by scripts/build.sh kit)
set -euo pipefail
dir=$1 width=$2
deb=$(ls "$dir"/setuppack_*.deb 2>/dev/null | head -1)
tgz=$(ls "$dir"/setuppack-*.tar.gz 2>/dev/null | head -1)
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "kit: $*" >&2; exit 1; }
[ -f "$deb" ] && [ -f "$tgz" ] || fail "no kit in $dir (bash scripts/build.sh kit)"
work=$(mktemp -d "${TMPDIR:-/tmp}/kit-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | sort >"$work/deb.txt"
for f in /usr/bin/setuppack /usr/share/setuppack/doc/README.md /usr/share/setuppack/doc/setuppack.md \
  /usr/share/setuppack/example/setup.ini; do
  grep -qx "$f" "$work/deb.txt" || fail "the package lacks $f"
done
for w in 32 64; do
  for f in Setup.exe setuppack.exe CellCtrl5.ocx; do
    grep -qx "/usr/share/setuppack/win$w/$f" "$work/deb.txt" || fail "the package lacks win$w/$f"
  done
done
[ "$(dpkg-deb -f "$deb" Package)" = setuppack ] || fail "the package is not named setuppack"
tar -tzf "$tgz" | sed 's|^|/|; s|/$||' | sort >"$work/tgz.txt"
diff <(grep -v '^/\?$' "$work/deb.txt") <(grep -v '^/\?$' "$work/tgz.txt") >/dev/null ||
  fail "the .tar.gz holds other files than the package"
echo "kit: dpkg-deb -c lists setuppack, both widths' programs, the docs and the example"

dpkg-deb -x "$deb" "$work/kit"
kit=$work/kit
[ "$(head -c4 "$kit/usr/bin/setuppack" | od -An -c | tr -d ' ')" = '177ELF' ] || fail "/usr/bin/setuppack is not a Linux program"
if nm -D "$kit/usr/bin/setuppack" 2>/dev/null | grep -q __asan_; then fail "the kit's setuppack is built with sanitizers"; fi
cp -r "$kit/usr/share/setuppack/example" "$work/desc"
cp "$kit/usr/share/setuppack/win$width/CellCtrl5.ocx" "$work/desc/packages/程序.pak/"
"$kit/usr/bin/setuppack" exe "$work/desc" "$work/Example-Setup.exe" \
  --program "$kit/usr/share/setuppack/win$width/Setup.exe" --strict --quiet
status=0
bash "$root/scripts/wine-test.sh" --width "$width" "$work/Example-Setup.exe" /install /S || status=$?
[ "$status" = 0 ] || fail "the kit's single file ended with exit code $status under Wine"
echo "kit: the kit's setuppack made a single file that installs"
