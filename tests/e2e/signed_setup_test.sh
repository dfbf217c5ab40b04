#!/usr/bin/env bash
# The signing round trip of `setuppack folder --sign`: the worked example
# (docs/example) made with a throwaway self-signed certificate; osslsigncode
# accepts the signature, the signed Setup.exe still installs the product
# under Wine, a signature made at a fixed SOURCE_DATE_EPOCH is the same
# bytes twice, and a wrong password writes no setup folder.
#   signed_setup_test.sh SETUPPACK SETUP.EXE CELLCTRL.OCX WIDTH
set -euo pipefail
setuppack=$1 setup=$2 ocx=$3 width=$4
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "signed_setup: $*" >&2; exit 1; }
[ -x "$setuppack" ] || fail "no native setuppack at $setuppack (bash scripts/build.sh native setuppack)"
command -v osslsigncode >/dev/null || fail "no osslsigncode (bash scripts/bootstrap.sh installs it)"

work=$(mktemp -d "${TMPDIR:-/tmp}/signed-setup.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# A password with a blank and a Chinese word, never on a command line.
password='throwaway 口令'
printf '%s' "$password" >pass
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=Setup test signer" 2>/dev/null
openssl pkcs12 -export -inkey key.pem -in cert.pem -out cert.pfx -passout file:pass
printf 'wrong' >wrong

cp -r "$root/docs/example" desc
cp "$ocx" "desc/packages/程序.pak/CellCtrl5.ocx"

sign() {  # OUT PASSFILE
  "$setuppack" folder desc "$1" --program "$setup" --sign cert.pfx --sign-pass-file "$2" --strict --quiet
}

sign setup pass >out.txt 2>err.txt || { cat err.txt >&2; fail "folder --sign failed"; }
if grep -q "$password" out.txt err.txt; then fail "the password shows in the output"; fi
osslsigncode verify -CAfile cert.pem -in setup/Setup.exe >verify.txt 2>&1 || { cat verify.txt >&2; fail "osslsigncode does not accept the signature"; }
grep -q "Signature verification: ok" verify.txt || { cat verify.txt >&2; fail "no ok from osslsigncode verify"; }
if osslsigncode verify -CAfile cert.pem -in "$setup" >/dev/null 2>&1; then fail "the unsigned program verifies"; fi
echo "signed_setup: osslsigncode verify: ok"

# The same source and the same moment give the same signed bytes, also
# when the two signatures are made in different seconds of the clock (the
# signing time is part of the signed bytes).
SOURCE_DATE_EPOCH=1765843200 sign again-1 pass
signed=$(date +%s)
while [ "$(date +%s)" = "$signed" ]; do sleep 0.1; done
SOURCE_DATE_EPOCH=1765843200 sign again-2 pass
cmp again-1/Setup.exe again-2/Setup.exe || fail "two signatures at one SOURCE_DATE_EPOCH differ"
echo "signed_setup: reproducible with SOURCE_DATE_EPOCH"

# A wrong password: exit 10, and no setup folder at all.
status=0
sign bad wrong >/dev/null 2>err.txt || status=$?
[ "$status" = 10 ] || { cat err.txt >&2; fail "a wrong password gave exit $status, not 10"; }
[ ! -e bad ] || fail "a failed signature left a setup folder"
echo "signed_setup: a wrong password: exit 10, nothing written"

# The signed program still runs: an unattended install, exit code 0.
status=0
bash "$root/scripts/wine-test.sh" --width "$width" "$work/setup/Setup.exe" /install /S || status=$?
[ "$status" = 0 ] || fail "the signed Setup.exe /install /S ended with exit code $status under Wine"
echo "signed_setup: the signed Setup.exe installed the example under Wine"
