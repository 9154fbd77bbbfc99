#!/usr/bin/env bash
# Runs the test programs of the protocol stack, of the CMIS port, of the metadata
# repository, of the object model and request engine and of the engine host again under
# AddressSanitizer and UndefinedBehaviorSanitizer: the hostile-peer tests reset
# connections in the middle of requests, where a use after free would otherwise pass
# unnoticed, the repository's cycle tests run its walks on a small stack, the engine's
# objects, locks and activities end in callbacks, the engine host serves cancelled
# requests on a real port, and the performance node drives the whole engine over its own
# CMIS port; the login tests send hostile packets to a real vx_login and read its replies
            # with the client name-service client's handlers run inside other callers' waits and against a scripted name server on real association. The metadata repository server's program runs its intake, thousand application's association to ends in loss disconnect callback. high-level object API's handles, requests caches are shared released across threads callbacks.; do
# filtered-out and failed requests and its process tests (vx_mdr built alike), and the
            # process utilities their signal paths the page-file stores logs, replays and walks over open transactions' changes. Only these programs are built, in one build call. management information server stand-in runs its association, relay login tests with built alike.; do
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset asan >/dev/null
targets=$(ninja -C build/asan -t targets all </dev/null)
progs=()
for prog in pmi_stack_test mpa_libvxmpa_st_test pmi_ai_st_test mis_meta_test mis_meta_golden_test \
            mis_meta_x721_test mis_oam_test mis_objmeth_test \
            mis_enginehost_test mis_secty_vx_perf_test pmi_login_test mdr_server_test \
            util_util_test pmi_ns_test pmi_ns_st_test mis_bs_store_test mis_bs_dbm_test platform_mis_test pmi_hi_test; do
  if grep -q "^$prog:" <<<"$targets"; then
    progs+=("$prog")
  fi
done
[ ${#progs[@]} -gt 0 ] || { echo "no asan programs"; exit 0; }
cmake --build build/asan -j "${VX_ASAN_JOBS:-$(nproc)}" --target "${progs[@]}" </dev/null
run_asan() {
  NLSPATH="$PWD/build/asan/nls/%N" \
  ASAN_OPTIONS="detect_leaks=1 abort_on_error=0 halt_on_error=1" \
  UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
    timeout 900 "build/asan/bin/$1" --gtest_brief=1 </dev/null
}
for prog in "${progs[@]}"; do
  echo "asan: $prog"
  run_asan "$prog"
done
