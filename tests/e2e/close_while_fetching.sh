#!/usr/bin/env bash
# Closing the window while the start-up fetches hang on a host that accepted them and never answers ends the
# real program at once with status 0, with nothing from the sanitizers. The built-in hosts are reached
# through a proxy that is that silent host, so the program runs exactly as shipped.
set -euo pipefail
program=$1
xclose=$2
listener=$3

source "$(dirname "$0")/common.sh"
start_display

"$listener" 120 >"$work/listener.out" &
background+=($!)
for _ in $(seq 100); do [ -s "$work/listener.out" ] && break; sleep 0.1; done
port=$(head -n1 "$work/listener.out")
proxy="http://127.0.0.1:$port"

make_home

(cd "$work" && exec env -u no_proxy -u NO_PROXY -u all_proxy -u ALL_PROXY HOME="$work/home" \
    http_proxy="$proxy" https_proxy="$proxy" HTTPS_PROXY="$proxy" "$program") 2>"$work/stderr" &
app_pid=$!
background+=("$app_pid")
# The game is not in this system's registry: its box comes first, then the window.
"$xclose" "获取RA3目录失败" 60
# All three start-up fetches have reached the silent host before the window closes.
for _ in $(seq 300); do [ "$(grep -c accepted "$work/listener.out")" -ge 3 ] && break; sleep 0.1; done
if [ "$(grep -c accepted "$work/listener.out")" -lt 3 ]; then
    echo "the start-up fetches never reached the host" >&2
    exit 1
fi
"$xclose" "Sarnquill" 60

# "At once": well before any time-out of the fetches (60 s without a byte).
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then
    echo "the process still runs 10 s after its window closed" >&2
    exit 1
fi
status=0
wait "$app_pid" || status=$?
if [ "$status" -ne 0 ]; then
    echo "closing the window while fetching ended the process with status $status" >&2
    cat "$work/stderr" >&2
    exit 1
fi
if grep -qE 'Sanitizer|runtime error' "$work/stderr"; then
    cat "$work/stderr" >&2
    exit 1
fi
echo "e2e: window closed while three fetches hung; the process ended at once with status 0"
