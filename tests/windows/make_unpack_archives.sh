#!/usr/bin/env bash
# Makes the 7z archives of the Windows unpacking suite with 7zz on this (Linux) side, where any name can be
# packed, into OUT (emptied first).
#   tests/windows/make_unpack_archives.sh OUT
set -euo pipefail
out=${1:?usage: make_unpack_archives.sh OUT}
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d "${TMPDIR:-/tmp}/sarnquill-win-archives.XXXXXX")
trap 'rm -rf "$stage"' EXIT

pack() { # pack ARCHIVE OPTIONS... -- ENTRIES...
    local archive=$1
    shift
    local options=()
    while [ "$1" != -- ]; do options+=("$1"); shift; done
    shift
    (cd "$stage" && 7zz a -t7z -bd -y "${options[@]}" "$out/$archive" "$@" >/dev/null)
}

# Chinese names of folders and files, an empty folder, and a fixed time.
mkdir -p "$stage/模组/子目录" "$stage/空目录"
printf '你好' >"$stage/模组/说明.txt"
head -c 300000 /dev/zero | tr '\0' 'x' >"$stage/模组/子目录/数据.big"
touch -d '2001-02-03 04:05:06 UTC' "$stage/模组/说明.txt"
pack chinese.7z -- 模组 空目录
rm -rf "$stage"/*

# One unsafe name per archive, numbered as the suite's table lists them.
i=0
for name in CON aux.big com1.txt sub/NUL 'dot.' 'space ' 'a:b' 'q?.txt' 'back\slash' '模组.'; do
    mkdir -p "$stage/$(dirname "$name")"
    printf 'x' >"$stage/$name"
    pack "unsafe-$i.7z" -- "$name"
    rm -rf "$stage"/*
    i=$((i + 1))
done

# Items that fail over an existing data.txt: a CRC error in a stored archive, and encrypted data.
marker=0123456789abcdefghijklmnopqrstuvwxyz0123456789
printf '%s' "$marker" >"$stage/data.txt"
pack crc.7z -mx=0 -- data.txt
python3 - "$out/crc.7z" "$marker" <<'PY'
import sys
path, marker = sys.argv[1], sys.argv[2].encode()
data = bytearray(open(path, "rb").read())
at = data.index(marker) + len(marker) // 2
data[at] ^= 0x55
open(path, "wb").write(data)
PY
pack encrypted.7z -pSECRET -- data.txt
rm -rf "$stage"/*

# A symbolic link.
printf 'a' >"$stage/a.txt"
ln -s a.txt "$stage/link"
pack link.7z -snl -- a.txt link
rm -rf "$stage"/*

# A file below a folder that the user has made a link in the destination.
mkdir -p "$stage/userdir"
printf 'new' >"$stage/userdir/new.txt"
pack userdir.7z -- userdir/new.txt
rm -rf "$stage"/*

# A plain file, for an existing read-only file of its name.
printf 'new' >"$stage/data.txt"
pack plain.7z -- data.txt
