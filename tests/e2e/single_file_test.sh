#!/usr/bin/env bash
# The single-file setup (`setuppack exe`) and the setup folder that checks
# itself (`folder --sign`), from outside, under Wine: a signed file copied
# alone into an empty Downloads folder installs, upgrades and removes a
# product with an uninstaller; the uninstaller it leaves is signed and
# carries no payload; a changed byte of the payload, of a signed folder's
# package, or a re-packed initconfig ends with exit code 3 and changes
# nothing on the machine.
#   single_file_test.sh SETUPPACK SETUP.EXE CELLCTRL.OCX WIDTH
set -euo pipefail
setuppack=$1 setup=$2 ocx=$3 width=$4
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "single_file: $*" >&2; exit 1; }
say() { echo "single_file: $*"; }
[ -x "$setuppack" ] || fail "no native setuppack at $setuppack"
command -v osslsigncode >/dev/null || fail "no osslsigncode (bash scripts/bootstrap.sh installs it)"
. "$root/scripts/wine-env.sh"
wine_use "$width"
[ -f "$SETUP_WINE_TEMPLATE/.setup-template-ok" ] || bash "$root/scripts/wine-template.sh" "$width"

work=$(mktemp -d "${TMPDIR:-/tmp}/single-file.XXXXXX")
export WINEPREFIX=$work/prefix
cleanup() { [ -d "$WINEPREFIX" ] && wineserver -k >/dev/null 2>&1; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"

printf 'throwaway' >pass
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=Setup test signer" 2>/dev/null
openssl pkcs12 -export -inkey key.pem -in cert.pem -out cert.pfx -passout file:pass
signing=(--sign cert.pfx --sign-pass-file pass)

# A vendor's product with an uninstaller, version 1.0 and 2.0.
cp -r "$root/docs/example" desc1
cp "$ocx" "desc1/packages/程序.pak/CellCtrl5.ocx"
sed -i 's/^\[System\]$/[System]\nmaker=TideSoft\nkey=TideNotes\nuninstall=1/' desc1/setup.ini
cp -r desc1 desc2
sed -i 's/^ver=1.0$/ver=2.0/' desc2/setup.ini
printf '2.0\n' >"desc2/packages/程序.pak/配置.ini"
for v in 1 2; do
  "$setuppack" exe desc$v v$v.exe --program "$setup" "${signing[@]}" --strict --quiet
done
osslsigncode verify -CAfile cert.pem -in v1.exe >verify.txt 2>&1 || { cat verify.txt >&2; fail "v1.exe does not verify"; }

# The signature covers the payload: one byte changed in it, and it fails.
stub=$(stat -c %s "$setup")
total=$(stat -c %s v1.exe)
damage() {  # FILE OFFSET
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
cp v2.exe v2-damaged.exe
damage v2-damaged.exe $(((stub + total) / 2))
if osslsigncode verify -CAfile cert.pem -in v2-damaged.exe >/dev/null 2>&1; then
  fail "a changed byte of the payload still verifies"
fi
say "osslsigncode verify: ok, and fails for a changed byte of the payload"

copy_prefix "$SETUP_WINE_TEMPLATE" "$WINEPREFIX"
users=$WINEPREFIX/drive_c/users
downloads=$(find "$users" -maxdepth 2 -type d -name Downloads -not -path '*/Public/*' | head -1)
[ -n "$downloads" ] || { downloads=$users/$(ls "$users" | grep -v Public | head -1)/Downloads; mkdir -p "$downloads"; }
app="$WINEPREFIX/drive_c/Program Files/潮汐笔记"
view=$([ "$width" = 32 ] && echo /reg:32 || echo /reg:64)
run() {  # FILE ARG... -> the exit code in $status
  status=0
  wine "$@" >/dev/null 2>&1 || status=$?
}
lver() { wine reg query 'HKLM\SOFTWARE\TideSoft\TideNotes' /v LVER $view 2>/dev/null | tr -d '\r' | awk '/LVER/ {print $3}'; }
fresh_downloads() { rm -rf "$downloads"; mkdir -p "$downloads"; cp "$1" "$downloads/$2"; }

# A damaged file on a clean machine: exit 3, no folder, no key.
fresh_downloads v2-damaged.exe TideNotes-Setup.exe
run "$downloads/TideNotes-Setup.exe" /install /S '/LOG=C:\damaged.log'
[ "$status" = 3 ] || fail "a damaged single file ended with $status, not 3"
[ ! -e "$app" ] || fail "a damaged single file made the install directory"
[ -z "$(lver)" ] || fail "a damaged single file wrote the product key"
grep -q '安装文件已损坏，请重新获取安装程序。' "$WINEPREFIX/drive_c/damaged.log" || fail "no damaged message in the log"
say "a changed payload byte: exit 3, nothing installed"

# Copied alone into an empty Downloads folder, it installs.
fresh_downloads v1.exe TideNotes-Setup.exe
run "$downloads/TideNotes-Setup.exe" /install /S
[ "$status" = 0 ] || fail "v1 /install /S ended with $status"
[ "$(lver)" = 1.0 ] || fail "LVER after the install is '$(lver)'"
for f in 潮汐笔记.exe 配置.ini CellCtrl5.ocx 说明.txt dbpack/Lumbrix.VPT 帮助/模板/周报.txt; do
  [ -f "$app/$f" ] || fail "$f not installed"
done
cmp -s "$app/帮助/模板/周报.txt" "desc1/packages/模板.pak/周报.txt" || fail "周报.txt installed changed"
cmp -s "$app/说明.txt" "desc1/files/说明.txt" || fail "说明.txt installed changed"
[ "$(ls "$downloads")" = TideNotes-Setup.exe ] || fail "the Downloads folder holds more than the file: $(ls "$downloads")"
say "the single file alone installs"

# Its uninstaller: signed, and the program alone.
# (in the state folder, under the Program Files folder of the build's width)
uninstaller=
for pf in "Program Files (x86)" "Program Files"; do
  f="$WINEPREFIX/drive_c/$pf/TideSoft/TideNotes Setup/Setup.exe"
  [ -f "$f" ] && { uninstaller=$f; break; }
done
[ -f "$uninstaller" ] || fail "no uninstaller copy"
osslsigncode verify -CAfile cert.pem -in "$uninstaller" >verify.txt 2>&1 || { cat verify.txt >&2; fail "the uninstaller copy is not signed"; }
# The program and its signature: no second program, no package.
[ "$(stat -c %s "$uninstaller")" -lt $((stub + 65536)) ] || fail "the uninstaller copy carries more than the program"
say "the uninstaller copy is signed and carries no payload"

# A damaged upgrade leaves the old version whole.
before=$(cd "$app" && find . -type f | sort | xargs -d '\n' md5sum)
fresh_downloads v2-damaged.exe TideNotes-Setup.exe
run "$downloads/TideNotes-Setup.exe" /S
[ "$status" = 3 ] || fail "a damaged upgrade ended with $status, not 3"
[ "$(lver)" = 1.0 ] || fail "a damaged upgrade changed LVER to '$(lver)'"
[ "$(cd "$app" && find . -type f | sort | xargs -d '\n' md5sum)" = "$before" ] || fail "a damaged upgrade changed the installed files"
say "a damaged upgrade: exit 3, version 1.0 untouched"

fresh_downloads v2.exe TideNotes-Setup.exe
run "$downloads/TideNotes-Setup.exe" /S
[ "$status" = 0 ] || fail "the upgrade ended with $status"
[ "$(lver)" = 2.0 ] || fail "LVER after the upgrade is '$(lver)'"
[ "$(cat "$app/配置.ini")" = 2.0 ] || fail "the upgrade did not replace 配置.ini"
say "the single file upgrades"

run "$uninstaller" /uninstall /S
[ "$status" = 0 ] || fail "the removal ended with $status"
[ -z "$(lver)" ] || fail "the product key stays after the removal"
[ ! -e "$app/配置.ini" ] || fail "the product's files stay after the removal"
say "the uninstaller copy removes the product"

# A signed setup folder checks what lies beside its program.
"$setuppack" folder desc1 folder "${signing[@]}" --program "$setup" --strict --quiet
check_folder() {  # WHAT: the folder in ./broken must fail with 3 and change nothing
  rm -rf "$app"
  run "$work/broken/Setup.exe" /install /S
  [ "$status" = 3 ] || fail "$1: exit $status, not 3"
  [ ! -e "$app" ] || fail "$1: the install directory was made"
  [ -z "$(lver)" ] || fail "$1: the product key was written"
  say "$1: exit 3, nothing installed"
}
rm -rf broken && cp -r folder broken
package="broken/程序.pak"
damage "$package" $(($(stat -c %s "$package") / 2))
check_folder "a changed byte of a signed folder's package"
rm -rf broken && cp -r folder broken
cp -r desc1 desc1b
sed -i 's/^ver=1.0$/ver=1.1/' desc1b/setup.ini
"$setuppack" folder desc1b repacked --program "$setup" --quiet
cp repacked/initconfig broken/initconfig
cmp -s broken/initconfig folder/initconfig && fail "the re-packed initconfig is the same bytes"
check_folder "a re-packed initconfig"
rm -rf broken && cp -r folder broken
run "$work/broken/Setup.exe" /install /S
[ "$status" = 0 ] || fail "the signed folder itself ended with $status"
say "the signed folder as made installs"
# Its uninstaller keeps the table; the packages it lists are not beside it.
osslsigncode verify -CAfile cert.pem -in "$uninstaller" >/dev/null 2>&1 || fail "the signed folder's uninstaller is not signed"
run "$uninstaller" /uninstall /S
[ "$status" = 0 ] || fail "the signed folder's uninstaller ended with $status"
[ -z "$(lver)" ] || fail "the product key stays after the signed folder's removal"
say "the signed folder's uninstaller removes the product"
