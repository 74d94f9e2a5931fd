#!/usr/bin/env bash
# Installs what the desktop tests need when this machine lacks it: the tray
# test runs the program under Xvfb with a tray host, clicks it with xdotool
# and takes screenshots. Without these tools that test skips, so a failed
# install does not stop the run.
set -uo pipefail

tools=()
command -v Xvfb >/dev/null || tools+=(xvfb)
command -v trayer >/dev/null || tools+=(trayer)
command -v xdotool >/dev/null || tools+=(xdotool)
command -v xwd >/dev/null || tools+=(x11-apps)
[ -x /usr/bin/convert ] || tools+=(imagemagick)
fc-list 2>/dev/null | grep -q "Noto Sans CJK" || tools+=(fonts-noto-cjk)
if [ ${#tools[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
  $sudo_cmd apt-get update && $sudo_cmd apt-get install -y "${tools[@]}" ||
    echo "install_test_tools: could not install ${tools[*]}; the tray test skips"
fi
exit 0
