#!/usr/bin/env bash
# The kit for vendors: setuppack for Linux (Release, no sanitizers), both
# widths' Setup.exe and setuppack.exe, the stand-in control and the docs
# with the worked example and the upgrade example, as a Debian package and
# a .tar.gz of the same files, in out/kit:
#   /usr/bin/setuppack
#   /usr/share/setuppack/win32/{Setup.exe,setuppack.exe,CellCtrl5.ocx}
#   /usr/share/setuppack/win64/{Setup.exe,setuppack.exe,CellCtrl5.ocx}
#   /usr/share/setuppack/doc/{README.md,setuppack.md}, /usr/share/setuppack/{example,upgrade}/
# Run through scripts/build.sh kit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=setuppack
version=$(sed -n 's/^#define SETUP_VERSION_TEXT "\([0-9.]*\)"$/\1/p' "$root/resources/resource.h")
[ -n "$version" ] || { echo "kit: no SETUP_VERSION_TEXT in resources/resource.h" >&2; exit 2; }
arch=$(dpkg --print-architecture)
build=$root/build/kit
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSETUP_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"${SETUP_JOBS:-$(nproc)}" --target setuppack
for w in 32 64; do bash "$root/scripts/build.sh" "win$w" Setup setuppack cellctrl; done

stage=$build/stage
rm -rf "$stage"
share=$stage/usr/share/$name
install -D -m 0755 "$build/tools/setuppack/setuppack" "$stage/usr/bin/setuppack"
strip "$stage/usr/bin/setuppack"
for w in 32 64; do
  install -d "$share/win$w"
  install -m 0644 "$root/build/win$w/bin/Setup.exe" "$root/build/win$w/tools/setuppack/setuppack.exe" \
    "$root/build/win$w/tools/cellctrl/CellCtrl5.ocx" "$share/win$w/"
done
install -d "$share/doc"
install -m 0644 "$root/README.md" "$root/docs/setuppack.md" "$share/doc/"
for d in example upgrade; do
  cp -r "$root/docs/$d" "$share/$d"
  find "$share/$d" -type d -exec chmod 0755 {} + && find "$share/$d" -type f -exec chmod 0644 {} +
done

size=$(du -sk "$stage/usr" | cut -f1)
install -d "$stage/DEBIAN"
cat >"$stage/DEBIAN/control" <<CONTROL
Package: $name
Version: $version
Architecture: $arch
Maintainer: Setup maintainers <setup@example.com>
Installed-Size: $size
Depends: libc6, libstdc++6, zlib1g
Suggests: osslsigncode, wine
Section: devel
Priority: optional
Description: authoring tool and setup programs for Windows setups
 setuppack makes setup folders and single-file setup programs from a
 product description; the kit holds the 32-bit and 64-bit Setup.exe it
 puts in, setuppack.exe for Windows, the docs and a worked example.
CONTROL

# The same moment for every file, so the archives depend on the content only.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}
find "$stage" -exec touch -h -d "@$epoch" {} +
out=$root/out/kit
mkdir -p "$out"
deb=$out/${name}_${version}_${arch}.deb
tgz=$out/$name-$version-linux-$arch.tar.gz
SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -C "$stage" -czf "$tgz" usr
echo "kit: $deb"
echo "kit: $tgz"
