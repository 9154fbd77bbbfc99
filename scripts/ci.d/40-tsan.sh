#!/usr/bin/env bash
# Runs the thread-heavy test programs again under ThreadSanitizer: each line names a
# program and the GoogleTest filter of its cases that exercise threads (the deliberate
# mutex misuse and the death tests are left out).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset tsan >/dev/null
while read -r prog filter; do
  [ -n "$prog" ] || continue
  if ninja -C build/tsan -t targets all | grep -q "^$prog:"; then
    cmake --build build/tsan -j "$(nproc)" --target "$prog"
    echo "tsan: $prog"
    NLSPATH="$PWD/build/tsan/nls/%N" TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 report_thread_leaks=0" \
      "build/tsan/bin/$prog" --gtest_brief=1 --gtest_filter="$filter"
  fi
done <<'LIST'
pmi_sched_test *
pmi_core_test DataUnit*:VXMutex*:AVXRecursiveLock*:ErrorFrames*:-*DeathTest*:VXMutex.FailuresThrowCatalogueTexts
pmi_debug_test *:-*DeathTest*
LIST
