#!/usr/bin/env bash
# Installs, from Debian's packages only, what a fresh Debian 12 machine lacks
# to build and test the setup program. Quick when everything is there.
set -euo pipefail

packages=(cmake make g++ googletest zlib1g-dev libdeflate-dev libbenchmark-dev clang libclang-rt-14-dev time
          g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
          wine wine32:i386 wine64 fonts-wine xvfb x11-apps imagemagick fonts-wqy-microhei
          liblnk-utils locales procps osslsigncode openssl xdotool)

missing=()
for p in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" != installed ]; then
    missing+=("$p")
  fi
done

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  as_root apt-get update -q
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -q "${missing[@]}"
fi

# Wine takes the ANSI code page from the locale: 936 (GBK) from zh_CN, the
# tests' usual one; 1252 from en_US and 932 from ja_JP for the prefixes that
# show the program on other systems.
generate=()
for loc in zh_CN en_US ja_JP; do
  if ! locale -a 2>/dev/null | grep -qix "$loc.utf8"; then
    generate+=("$loc")
    as_root sed -i "s/^# *\($loc.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    grep -q "^$loc.UTF-8 UTF-8" /etc/locale.gen || echo "$loc.UTF-8 UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
  fi
done
if [ ${#generate[@]} -gt 0 ]; then
  echo "bootstrap: generating the locales ${generate[*]/%/.UTF-8}"
  as_root locale-gen >/dev/null
fi
