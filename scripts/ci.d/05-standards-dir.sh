#!/usr/bin/env bash
# Configuring without the folder of the standards' texts stops at once with the one
# message that names the setting and what the folder must hold (a second or so).
set -euo pipefail
cd "$(dirname "$0")/../.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/empty"
if cmake -S . -B "$tmp/build" -G Ninja -DVX_STANDARDS_DIR="$tmp/empty" >"$tmp/out" 2>&1; then
    echo "configure accepted a folder without the standards' texts" >&2
    exit 1
fi
tr -s ' \n' ' ' <"$tmp/out" | grep -q "VX_STANDARDS_DIR ($tmp/empty) must be the folder of the ITU-T standard texts" || {
    echo "configure failed without naming VX_STANDARDS_DIR:" >&2
    cat "$tmp/out" >&2
    exit 1
}
echo "configure names VX_STANDARDS_DIR when the standards' texts are missing"
