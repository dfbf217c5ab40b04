#!/usr/bin/env bash
# Points a linked PE's load-configuration directory at the _load_config_used
# structure of win/load_config.c, which GNU ld before 2.41 leaves unset:
#   cmake/set-load-config.sh PE NM OBJDUMP
# The structure's own Size field is what the loader reads; the directory
# gets the same size (0x40 for 32-bit images, where the loader insists on
# it, 0x70 for 64-bit ones).
set -euo pipefail
pe=$1 nm=$2 objdump=$3
sym=$("$nm" "$pe" | awk '$3 == "_load_config_used" || $3 == "__load_config_used" { if (v == "") v = $1 } END { print v }')
if [ -z "$sym" ]; then
  echo "set-load-config: $pe has no _load_config_used (win/load_config.c not linked)" >&2
  exit 1
fi
base=$("$objdump" -p "$pe" | awk '$1 == "ImageBase" { if (v == "") v = $2 } END { print v }')
rva=$((0x$sym - 0x$base))
u32() { od -An -t u4 -j "$1" -N 4 "$pe" | tr -d ' '; }
u16() { od -An -t u2 -j "$1" -N 2 "$pe" | tr -d ' '; }
lfanew=$(u32 60)
optional=$((lfanew + 24))
case $(u16 "$optional") in
  523) directories=$((optional + 112)) size=112 ;;  # PE32+
  267) directories=$((optional + 96)) size=64 ;;    # PE32
  *) echo "set-load-config: $pe is not a PE image" >&2; exit 1 ;;
esac
if [ "$(u32 $((directories - 4)))" -le 10 ]; then
  echo "set-load-config: $pe has no room for a load-configuration directory" >&2
  exit 1
fi
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
# shellcheck disable=SC2059
printf "$(le32 "$rva")$(le32 "$size")" | dd of="$pe" bs=1 seek=$((directories + 10 * 8)) conv=notrunc status=none
