#!/usr/bin/env bash
# Builds every libFuzzer target with clang and runs each for a bounded time,
# seeded from tests/fixtures/fuzz/<target>/ when that folder exists. Any crash fails.
# The targets live in the sanitizer step's clang tree (build/asan, the asan preset): the
# libraries it compiled for the sanitizer test programs, instrumented for libFuzzer too,
# serve the targets as they are, and only the targets' own sources are compiled here.
#
# Targets run side by side, VX_FUZZ_JOBS at a time (default: the number of cores), each
# for VX_FUZZ_SECONDS (default 60). So that the step stays bounded as targets are added,
# the time per target is lowered (never below 10 s) when the rounds would take longer
# than VX_FUZZ_BUDGET seconds (default 240).
set -euo pipefail
cd "$(dirname "$0")/../.."
secs=${VX_FUZZ_SECONDS:-60}
jobs=${VX_FUZZ_JOBS:-$(nproc)}
budget=${VX_FUZZ_BUDGET:-240}
targets=$( { find platform libsrc nce nci mis mpa standins java gui apps -name "*_fuzz.cpp" 2>/dev/null || true; } | xargs -r -n1 basename | sed "s/\.cpp$//" | sort)
[ -n "$targets" ] || { echo "no fuzz targets"; exit 0; }
[ "$jobs" -ge 1 ] || jobs=1
count=$(echo "$targets" | wc -l)
rounds=$(( (count + jobs - 1) / jobs ))
if [ $(( rounds * secs )) -gt "$budget" ]; then
  secs=$(( budget / rounds ))
  [ "$secs" -ge 10 ] || secs=10
fi
echo "fuzz: $count targets, $jobs at a time, ${secs}s each"

cmake --preset asan >/dev/null
scripts/timed "fuzz build" cmake --build build/asan -j "$(nproc)" --target $targets </dev/null

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# Runs one target; its output goes to its own log, a failure leaves a mark beside it.
run_one() {
  local t=$1 corpus seeds
  corpus=$(mktemp -d)
  seeds=tests/fixtures/fuzz/$t
  [ -d "$seeds" ] || seeds=""
  if "build/asan/bin/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "$corpus" $seeds >"$logs/$t.log" 2>&1 </dev/null; then
    printf 'fuzzed %s for %ss:\n%s\n' "$t" "$secs" "$(tail -4 "$logs/$t.log")"
  else
    touch "$logs/$t.failed"
    printf 'FUZZ FAILURE in %s:\n%s\n' "$t" "$(tail -60 "$logs/$t.log")"
  fi
  rm -rf "$corpus"
}

for t in $targets; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$t" &
done
wait

failed=$(cd "$logs" && ls -- *.failed 2>/dev/null | sed "s/\.failed$//" || true)
if [ -n "$failed" ]; then
  echo "fuzz targets that failed: $failed"
  exit 1
fi
