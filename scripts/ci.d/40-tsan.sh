#!/usr/bin/env bash
# Runs the thread-heavy test programs again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
progs="pmi_sched_test"
cmake --preset tsan >/dev/null
for p in $progs; do
  if ninja -C build/tsan -t targets all | grep -q "^$p:"; then
    cmake --build build/tsan -j "$(nproc)" --target "$p"
    echo "tsan: $p"
    NLSPATH="$PWD/build/tsan/nls/%N" TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      build/tsan/bin/$p --gtest_brief=1
  fi
done
