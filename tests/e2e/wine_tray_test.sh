#!/usr/bin/env bash
# The Windows program's tray under Wine, driven from the host as the Linux
# tray test drives GTK's: Xvfb with a tray host, the icon, the right-click
# menu (a screenshot whose Japanese items must be glyphs, not the boxes of
# a missing font), the version dialog on a double click, and Exit from the
# menu. Exits 77 (skipped) where the X tools are missing.
# Usage: wine_tray_test.sh VARNEL_EXE [SCREENSHOT_FOLDER]
set -uo pipefail
exe=$1
shots=${2:-$PWD}
# A prefix of its own: Wine's desktop process belongs to a prefix, and
# the other tests' one runs without a display.
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/varnel-wine}-tray
export WINEDEBUG=${WINEDEBUG:--all}
here=$(dirname "$0")

for p in Xvfb trayer xdotool xwd convert wine python3; do
  if ! command -v "$p" >/dev/null; then
    echo "SKIPPED: $p is missing (Debian: xvfb, trayer, xdotool, x11-apps," \
         "imagemagick, wine)"
    exit 77
  fi
done

"$here/../../tools/wine_prefix.sh" "$WINEPREFIX"

fail() {
  echo "FAILED: $*"
  exit 1
}

# Polls a command until it prints something; prints that.
wait_output() {
  local timeout_ms=$1 out
  shift
  for ((waited = 0; waited < timeout_ms; waited += 100)); do
    out=$("$@" 2>/dev/null)
    if [ -n "$out" ]; then
      echo "$out"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/varnel_wine_tray_XXXXXX")
xvfb_pid="" trayer_pid="" server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid"
  [ -n "$trayer_pid" ] && kill "$trayer_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  # The prefix's desktop process held the display that is gone now.
  wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A display number nobody uses; Xvfb is ready once it answers.
number=""
for ((n = 150; n < 250; n++)); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
    number=$n
    break
  fi
done
[ -n "$number" ] || fail "no free display number"
export DISPLAY=:$number
Xvfb "$DISPLAY" -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
wait_output 5000 xdotool getdisplaygeometry >/dev/null || fail "Xvfb did not start"
trayer --edge top --align right --widthtype request --height 32 \
  --SetDockType false >/dev/null 2>&1 &
trayer_pid=$!
panel=$(wait_output 5000 xdotool search --classname panel) ||
  fail "trayer did not start"
panel=${panel%%$'\n'*}

# A program folder of its own, on a free port, with no browser.
mkdir -p "$work/htdocs" "$work/skin/default"
cp "$exe" "$work/varnel.exe"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'server_port %s\ndocument_root /htdocs\nflag_auto_detect false\n' \
  "$port" >"$work/vnr.conf"
(cd "$work" && VARNEL_NO_BROWSER=1 VARNEL_INSTANCE_LOCK="$work/instance" \
   exec wine "$work/varnel.exe" >"$work/out.txt" 2>&1) &
server_pid=$!

# Wine's notification area hands each icon to the tray host as a window
# of its own, embedded in the panel.
embedded_icon() {
  xwininfo -tree -id "$panel" | awk '/explorer.exe/ {print $1; exit}'
}
icon=$(wait_output 20000 embedded_icon) || fail "no tray icon appeared"
at_icon=(xdotool mousemove --window "$icon" 10 15)

# The program's visible windows: a menu or the dialog.
program_window() {
  xdotool search --onlyvisible --classname varnel.exe | head -1
}
no_program_window() {
  [ -z "$(program_window)" ] && echo gone
}

# Right click: the right menu, its Japanese items drawn with real glyphs.
"${at_icon[@]}" mousedown 3 sleep 0.1 mouseup 3
menu=$(wait_output 5000 program_window) || fail "no right menu"
sleep 0.3
eval "$(xdotool getwindowgeometry --shell "$menu")"
xwd -root -silent | convert xwd:- "$shots/tray_right_menu_wine.png" ||
  xwd -root -silent | convert xwd:- "$shots/tray_right_menu_wine.png"
echo "screenshot: $shots/tray_right_menu_wine.png"
convert "$shots/tray_right_menu_wine.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" \
  +repage -colorspace Gray -strip "pgm:$work/menu.pgm"
# Each item's text is a band of rows. A missing glyph is drawn as a hollow
# box, so the left half of a line of boxes (the Japanese part of each item)
# has only a few different pixel columns; real glyphs have many.
python3 - "$work/menu.pgm" <<'EOF' || fail "the menu's Japanese items are not drawn"
import sys
data = open(sys.argv[1], "rb").read()
fields, i = [], 0
while len(fields) < 4:
    while data[i:i + 1].isspace():
        i += 1
    j = i
    while not data[j:j + 1].isspace():
        j += 1
    fields.append(data[i:j])
    i = j
w, h, px = int(fields[1]), int(fields[2]), data[i + 1:]
dark = lambda x, y: px[y * w + x] < 128
inked = [any(dark(x, y) for x in range(3, w - 3)) for y in range(h)]
bands, y = [], 3
while y < h - 3:
    if inked[y]:
        start = y
        while y < h - 3 and inked[y]:
            y += 1
        if y - start >= 6:
            bands.append((start, y))
    y += 1
if len(bands) != 2:
    sys.exit("expected 2 items, found %d text lines" % len(bands))
for start, end in bands:
    cols = [x for x in range(3, w - 3)
            if any(dark(x, y) for y in range(start, end))]
    shapes = {tuple(dark(x, y) for y in range(start, end))
              for x in range(cols[0], (cols[0] + cols[-1]) // 2)}
    print("item rows %d-%d: %d column shapes" % (start, end, len(shapes)))
    if len(shapes) < 6:
        sys.exit("item at rows %d-%d looks like missing-glyph boxes" % (start, end))
EOF
xdotool key Escape
wait_output 3000 no_program_window >/dev/null || fail "the menu stayed"

# Double click: the version dialog, closed by its OK button. A loaded
# machine may split the clicks into two single ones (the left menu): then
# close it and click again.
dialog=""
for attempt in 1 2 3; do
  "${at_icon[@]}" click --repeat 2 --delay 80 1
  dialog=$(wait_output 3000 xdotool search --onlyvisible --name 'バージョン情報 Varnel') && break
  xdotool key Escape
  wait_output 3000 no_program_window >/dev/null
done
[ -n "$dialog" ] || fail "no version dialog"
dialog=${dialog%%$'\n'*}
sleep 0.3
xwd -root -silent | convert xwd:- "$shots/tray_version_dialog_wine.png"
echo "screenshot: $shots/tray_version_dialog_wine.png"
# OK sits at (178, 7) size 50 x 16 of the 235 x 55 dialog units.
eval "$(xdotool getwindowgeometry --shell "$dialog")"
xdotool mousemove --window "$dialog" $((WIDTH * 203 / 235)) $((HEIGHT * 15 / 55)) click 1
wait_output 3000 no_program_window >/dev/null || fail "the dialog stayed"

# Right click, then the menu's first item: Exit, with exit code 0.
kill -0 "$server_pid" || fail "the program ended early"
"${at_icon[@]}" mousedown 3 sleep 0.1 mouseup 3
wait_output 5000 program_window >/dev/null || fail "no right menu for Exit"
xdotool key Down Return
for ((waited = 0; waited < 100; waited++)); do
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$server_pid" 2>/dev/null && fail "Exit did not end the program"
wait "$server_pid"
rc=$?
server_pid=""
[ "$rc" -eq 0 ] || fail "the program ended with $rc"
[ -z "$(embedded_icon)" ] || fail "the icon stayed in the tray"
echo "PASSED"
