#!/usr/bin/env bash
# Builds every libFuzzer target with clang and runs each for a bounded time,
# seeded from tests/fixtures/fuzz/<target>/ when that folder exists. Any crash fails.
# The targets live in the sanitizer step's clang tree (build/asan, the asan preset): the
# libraries it compiled for the sanitizer test programs, instrumented for libFuzzer too,
# serve the targets as they are, and only the targets' own sources are compiled here.
#
# Targets run side by side, VX_FUZZ_JOBS at a time (default: the number of cores). The
# rounds share one budget, VX_FUZZ_BUDGET seconds of wall time (default 150): each target
# gets an equal share of it, at most VX_FUZZ_SECONDS (default 60) and never less than
# VX_FUZZ_MIN_SECONDS (default 5). So the step stays bounded as targets are added, and
# every target still runs its seeds and then new inputs for seconds of its own (libFuzzer
# ends about a second after its time). Fuzzing keeps a core busy for as long as it runs:
# the budget is the rounds' cost in CPU too, budget times jobs.
set -euo pipefail
cd "$(dirname "$0")/../.."
secs=${VX_FUZZ_SECONDS:-60}
min_secs=${VX_FUZZ_MIN_SECONDS:-5}
jobs=${VX_FUZZ_JOBS:-$(nproc)}
budget=${VX_FUZZ_BUDGET:-150}
targets=$( { find platform libsrc nce nci mis mpa standins java gui apps -name "*_fuzz.cpp" 2>/dev/null || true; } | xargs -r -n1 basename | sed "s/\.cpp$//" | sort)
[ -n "$targets" ] || { echo "no fuzz targets"; exit 0; }
[ "$jobs" -ge 1 ] || jobs=1
count=$(echo "$targets" | wc -l)
share=$(( budget * jobs / count ))
[ "$share" -ge "$secs" ] || secs=$share
[ "$secs" -ge "$min_secs" ] || secs=$min_secs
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
  # What libFuzzer keeps of an input (crash-, timeout-, slow-unit-) goes beside the log,
  # never into the checkout: a unit slowed by a loaded machine leaves one too.
  if "build/asan/bin/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$logs/$t-" -print_final_stats=1 "$corpus" $seeds >"$logs/$t.log" 2>&1 </dev/null; then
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
