#!/usr/bin/env bash
# Runs the thread-heavy test programs again under ThreadSanitizer: each line names a
# program and the GoogleTest filter of its cases that exercise threads (the deliberate
# mutex misuse, the death tests and the cross-process tests are left out). Only these
# programs are built, in one build call.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset tsan >/dev/null
# The target list is read once: grep -q leaving a pipe early would fail the pipeline
# under pipefail and skip the program silently.
targets=$(ninja -C build/tsan -t targets all </dev/null)
progs=()
filters=()
while read -r prog filter; do
  [ -n "$prog" ] || continue
  if grep -q "^$prog:" <<<"$targets"; then
    progs+=("$prog")
    filters+=("$filter")
  fi
done <<'LIST'
pmi_sched_test *
pmi_core_test DataUnit*:VXMutex*:DebugCategories.*:I18nCategories.*:AVXRecursiveLock*:ErrorFrames*:*Concurrent*:-*DeathTest*:VXMutex.FailuresThrowCatalogueTexts
pmi_debug_test *:-*DeathTest*:SingleThreadedDebugService.*
pmi_cmis_test *Sap*
pmi_asn1_test Asn1Value.*Thread*:Asn1Value.DecodedComponents*:Asn1Pool.*
pmi_stack_test CmipCodec.Fields*
mis_bs_store_test StoreLog*:DeferredCommits*
pmi_hi_test *
pmi_hi_d3_test ReservingCache*:HookAppl.*:Events.*:D3Morf.*
mis_db_channel_test *
mis_secty_dazi_test *
LIST
[ ${#progs[@]} -gt 0 ] || { echo "no tsan programs"; exit 0; }
scripts/timed "tsan build" cmake --build build/tsan -j "$(nproc)" --target "${progs[@]}" </dev/null
# The programs run side by side, one per core; each one's output goes to its own log,
# shown whole when it fails.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
run_tsan() {
  local s=$SECONDS
  if NLSPATH="$PWD/build/tsan/nls/%N" \
     TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 report_thread_leaks=0 suppressions=$PWD/scripts/ci.d/tsan.supp" \
       "build/tsan/bin/$1" --gtest_brief=1 --gtest_filter="$2" >"$logs/$1.log" 2>&1 </dev/null; then
    echo "tsan: $1 passed in $((SECONDS - s)) s"
  else
    touch "$logs/$1.failed"
    echo "TSAN FAILURE in $1:"
    cat "$logs/$1.log"
  fi
}
jobs=${VX_TSAN_RUN_JOBS:-$(nproc)}
for i in "${!progs[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_tsan "${progs[$i]}" "${filters[$i]}" &
done
wait
if compgen -G "$logs/*.failed" >/dev/null; then
  exit 1
fi
