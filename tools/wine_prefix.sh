#!/usr/bin/env bash
# Makes a Wine prefix once, outside the source tree: wineboot, then the
# Japanese font (fonts-noto-cjk) linked behind Wine's menu font and named
# for the version dialog's "MS UI Gothic", so that the Japanese texts of
# menus and dialogs show as glyphs. Later calls do nothing.
# Usage: wine_prefix.sh PREFIX
set -euo pipefail
export WINEPREFIX=$1
export WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi
font=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
fonts_dir=$WINEPREFIX/drive_c/windows/Fonts
if [ -f "$font" ] && [ ! -e "$fonts_dir/NotoSansCJK-Regular.ttc" ]; then
  mkdir -p "$fonts_dir"
  ln -sf "$font" "$fonts_dir/NotoSansCJK-Regular.ttc"
  wine reg add \
    'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v Tahoma /t REG_MULTI_SZ /d 'NotoSansCJK-Regular.ttc,Noto Sans CJK JP' \
    /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'MS UI Gothic' \
    /t REG_SZ /d 'Noto Sans CJK JP' /f >/dev/null 2>&1
  wineserver -w || true
fi
