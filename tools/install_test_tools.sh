#!/usr/bin/env bash
# Installs what the desktop tests need when this machine lacks it: the tray
# test runs the program under Xvfb with a tray host, clicks it with xdotool
# and takes screenshots. Without these tools that test skips, so a failed
# install does not stop the run.
set -uo pipefail
. "$(dirname "$0")/apt_install.sh"

tools=()
command -v Xvfb >/dev/null || tools+=(xvfb)
command -v trayer >/dev/null || tools+=(trayer)
command -v xdotool >/dev/null || tools+=(xdotool)
command -v xwd >/dev/null || tools+=(x11-apps)
[ -x /usr/bin/convert ] || tools+=(imagemagick)
fc-list 2>/dev/null | grep -q "Noto Sans CJK" || tools+=(fonts-noto-cjk)
apt_install "${tools[@]}" ||
  echo "install_test_tools: could not install ${tools[*]}; the tray test skips"
exit 0
