#!/usr/bin/env bash
# run.sh FUZZER SECONDS: replays the kept regression inputs and the seed corpus, then fuzzes for SECONDS
# (none when 0). A crash input found while fuzzing is kept in regressions/ to be committed.
set -euo pipefail
fuzzer=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)

mapfile -t kept < <(find "$here/regressions" "$here/corpus" -type f ! -name '.*' ! -name '*.md' | sort)
echo "replaying ${#kept[@]} kept inputs"
"$fuzzer" -runs=1 "${kept[@]}"

if [ "$seconds" -gt 0 ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$here/regressions/" \
        "$work" "$here/corpus"
fi
