#!/usr/bin/env bash
# Runs the real program under Xvfb with a temporary HOME: its window appears and closing it ends the process
# with status 0; without any way to find the Documents folder it ends with status 1 and shows no window.
set -euo pipefail
program=$1
xclose=$2

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

mkdir -p "$work/home/Documents/Red Alert 3/Mods/模组"
printf 'ra3\r\nadd-big a.big\r\n' >"$work/home/Documents/Red Alert 3/Mods/模组/模组.skudef"

# The game is not in this system's registry: its box comes first, then the window.
(cd "$work" && HOME="$work/home" exec "$program") &
app_pid=$!
"$xclose" "获取RA3目录失败" 60
"$xclose" "Sarnquill" 60
status=0
wait "$app_pid" || status=$?
app_pid=
if [ "$status" -ne 0 ]; then
    echo "closing the window ended the process with status $status" >&2
    exit 1
fi

status=0
(cd "$work" && env -u HOME -u SYSTEMROOT -u HOMEPATH "$program") || status=$?
if [ "$status" -ne 1 ]; then
    echo "without HOME, SYSTEMROOT and HOMEPATH the process ended with status $status, not 1" >&2
    exit 1
fi
echo "e2e: window shown and closed with status 0; failed construction ended with status 1"
