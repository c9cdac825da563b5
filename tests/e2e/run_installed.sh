#!/usr/bin/env bash
# Lays the program out with `cmake --install` in a temporary folder and runs it from there, as a user would:
# the folder holds the program and ui/ra3.ico, and the window carries that icon.
#   run_installed.sh CMAKE BUILD_DIR XCLOSE
set -euo pipefail
cmake=$1
build=$2
xclose=$3

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$cmake" --install "$build" --prefix "$folder/Sarnquill" >/dev/null
for file in sarnquill ui/ra3.ico; do
    if [ ! -f "$folder/Sarnquill/$file" ]; then
        echo "the installed folder lacks $file" >&2
        exit 1
    fi
done
"$(dirname "$0")/run_binary.sh" "$folder/Sarnquill/sarnquill" "$xclose" "$folder/Sarnquill"
