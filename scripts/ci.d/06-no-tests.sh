#!/usr/bin/env bash
# A build without the unit tests (-DVX_BUILD_TESTS=OFF, as a packager builds the tree)
# configures, and one program of it builds: a CMake line that names a test target
# outside `if(TARGET ...)` stops the configuration. The program is vx_dbaux, the one with
# the fewest compile steps (half a minute or so, the configuration most of it).
set -euo pipefail
cd "$(dirname "$0")/../.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# Each step's output goes to a file (shown when it fails), its time to the log.
quiet() { "$@" >"$tmp/out" 2>&1; }
export -f quiet
export tmp
if ! scripts/timed "configure without tests" \
    bash -c 'quiet "$@"' _ cmake -S . -B "$tmp/build" -G Ninja -DVX_BUILD_TESTS=OFF "${launcher[@]}"; then
    echo "the tree does not configure with -DVX_BUILD_TESTS=OFF:" >&2
    cat "$tmp/out" >&2
    exit 1
fi
if ! scripts/timed "build vx_dbaux without tests" \
    bash -c 'quiet "$@"' _ cmake --build "$tmp/build" --target vx_dbaux; then
    echo "vx_dbaux does not build with -DVX_BUILD_TESTS=OFF:" >&2
    cat "$tmp/out" >&2
    exit 1
fi
echo "the tree configures with -DVX_BUILD_TESTS=OFF and vx_dbaux builds"
