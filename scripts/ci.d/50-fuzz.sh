#!/usr/bin/env bash
# Builds every libFuzzer target with clang and runs each for a bounded time,
# seeded from tests/fixtures/fuzz/<target>/ when that folder exists. Any crash fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
secs=${VX_FUZZ_SECONDS:-60}
targets=$( { find libsrc mis mpa nci java apps gui platform -name "*_fuzz.cpp" 2>/dev/null || true; } | xargs -r -n1 basename | sed "s/\.cpp$//" | sort)
[ -n "$targets" ] || { echo "no fuzz targets"; exit 0; }
cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target $targets
for t in $targets; do
  corpus=$(mktemp -d)
  seeds=tests/fixtures/fuzz/$t
  [ -d "$seeds" ] || seeds=""
  echo "fuzzing $t for ${secs}s"
  build/fuzz/bin/$t -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$corpus" $seeds 2>&1 | tail -4
  rm -rf "$corpus"
done
