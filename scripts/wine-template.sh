#!/usr/bin/env bash
# Makes the template Wine prefix of one width (32 or 64; default: the
# width this host runs): code page 936 (or SETUP_WINE_CODEPAGE's, see
# wine-env.sh; a template of its own), no display needed, and "宋体"/
# "SimSun" mapped to the installed CJK font. Made again whenever this script
# changes; made under a lock, so parallel test processes wait for one maker
# and never see a half-made or half-deleted template.
set -euo pipefail
. "$(dirname "$0")/wine-env.sh"
wine_use "${1:-$(wine_default_width)}"
tpl=$SETUP_WINE_TEMPLATE
stamp=$( (sha1sum "$0" "$(dirname "$0")/wine-env.sh"; echo "$SETUP_WINE_CODEPAGE") | sha1sum | cut -d' ' -f1)
mkdir -p "$(dirname "$tpl")"
exec 9>"$tpl.lock"
flock 9
if [ "$(cat "$tpl/.setup-template-ok" 2>/dev/null)" = "$stamp" ]; then exit 0; fi
rm -rf "$tpl"
export WINEPREFIX=$tpl
# No display: wineboot must not stop to show a window.
unset DISPLAY
wine wineboot -i >/dev/null 2>&1
font="WenQuanYi Micro Hei"
for name in 宋体 SimSun "MS Shell Dlg" "MS Shell Dlg 2"; do
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
      /v "$name" /t REG_SZ /d "$font" /f >/dev/null 2>&1
done
# Wine links the user's folders (Desktop, Documents...) to the real home
# directory; tests and the demo must write their shortcuts into the prefix.
find "$tpl/drive_c/users" -maxdepth 2 -type l | while read -r link; do
  rm -f "$link"
  mkdir -p "$link"
done
# The symbols of title-bar buttons come from Wine's Marlett font, which this
# Wine does not load from its data folder: the prefix's font folder has it.
for f in /usr/share/wine/fonts/marlett.ttf; do
  [ -f "$f" ] && cp "$f" "$tpl/drive_c/windows/Fonts/"
done
# Three more drives inside the prefix itself (relative links, so every copy
# has its own): D: fixed, E: a CD-ROM and F: removable.
for d in d e f; do
  mkdir -p "$tpl/drive_$d"
  ln -sfn "../drive_$d" "$tpl/dosdevices/$d:"
done
wine reg add 'HKLM\Software\Wine\Drives' /v e: /t REG_SZ /d cdrom /reg:64 /f >/dev/null 2>&1
wine reg add 'HKLM\Software\Wine\Drives' /v f: /t REG_SZ /d floppy /reg:64 /f >/dev/null 2>&1
# No window manager runs on the test display: Wine draws the title bars,
# frames and close boxes itself, as Windows would.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
# Windows' "Beta: use Unicode UTF-8 for worldwide language support" sets
# these values; Wine reads the ANSI and OEM code pages from them.
if [ "$SETUP_WINE_CODEPAGE" = 65001 ]; then
  for v in ACP OEMCP; do
    wine reg add 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v $v /t REG_SZ /d 65001 /f >/dev/null 2>&1
  done
fi
wineserver -w
# The stamp is written last: a template without it is made again.
echo "$stamp" > "$tpl/.setup-template-ok"
