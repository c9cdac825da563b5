#!/usr/bin/env bash
# Runs the real program under Xvfb with a temporary HOME: its window appears and closing it ends the process
# with status 0; without any way to find the Documents folder it ends with status 1 and shows no window.
#   run_binary.sh PROGRAM XCLOSE [FOLDER]   FOLDER: run from there, and the window must carry its icon
set -euo pipefail
program=$1
xclose=$2

source "$(dirname "$0")/common.sh"
start_display
make_home
run_in=${3:-$work}
icon=()
[ $# -ge 3 ] && icon=(--with-icon)

# The game is not in this system's registry: its box comes first, then the window.
(cd "$run_in" && HOME="$work/home" exec "$program") &
app_pid=$!
background+=("$app_pid")
"$xclose" "获取RA3目录失败" 60
"$xclose" "Sarnquill" 60 "${icon[@]}"
status=0
wait "$app_pid" || status=$?
if [ "$status" -ne 0 ]; then
    echo "closing the window ended the process with status $status" >&2
    exit 1
fi

status=0
# A window would keep the process alive until the time-out, which gives another status.
(cd "$run_in" && timeout 60 env -u HOME -u SYSTEMROOT -u HOMEPATH "$program") || status=$?
if [ "$status" -ne 1 ]; then
    echo "without HOME, SYSTEMROOT and HOMEPATH the process ended with status $status, not 1" >&2
    exit 1
fi
echo "e2e: window shown and closed with status 0; failed construction ended with status 1"
