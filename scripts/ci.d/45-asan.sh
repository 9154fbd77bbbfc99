#!/usr/bin/env bash
# Runs chosen test programs again under AddressSanitizer and UndefinedBehaviorSanitizer:
# the protocol stack and the CMIS port (hostile-peer tests reset connections in the middle
# of requests, where a use after free would otherwise pass unnoticed), the metadata
# repository and its server (cycle tests on a small stack, the intake, filtered-out and
# failed requests, the process tests with vx_mdr built alike), the repository client and
# its link, the object model, request engine and engine host (objects, locks and
# activities that end in callbacks, cancelled requests on a real port, the performance
# node over its own CMIS port), the page-file stores and their logs, the login tests
# (hostile packets to a real vx_login), the name-service client (handlers run inside other
# callers' waits), the application-to-server association and the management information
# server stand-in (its relay and login tests with the programs built alike), the process
# utilities' signal paths, the ZUZ server's event sieves, access control and start-up
# (sieves leaving the queue mid-walk, the exit report's child, the connection to vx_mis),
# the event distribution messages and their readers, the action-manager client (hostile
# frames), run-time composition, the nerve-center classes and engine, the database
# channel's transactions and its auxiliary process, the shared-object list and the map
# names, the scheduling and backup-destination secretaries, the access-control engine's
# users and groups, the database objects and their privileges, the event forwarding
# discriminators' names and retries, the alarm service's failed sends, the high-level object API
# (handles, requests and caches shared and released across threads and callbacks), and the
# filter editor's parser and byte stream (partial trees a failed parse leaves, bounded reads). Only
# these programs are built, in one build call.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset asan >/dev/null
targets=$(ninja -C build/asan -t targets all </dev/null)
progs=()
for prog in mis_enginehost_test pmi_stack_test mpa_libvxmpa_st_test pmi_ai_st_test mis_meta_test mis_meta_golden_test \
            mis_meta_x721_test mis_oam_test mis_objmeth_test \
            mis_secty_vx_perf_test pmi_login_test mdr_server_test \
            util_util_test pmi_ns_test pmi_ns_st_test mis_bs_store_test mis_bs_dbm_test platform_mis_test pmi_hi_test pmi_hi_d3_test \
            pmi_access_control_test vxzuz_events_test mis_oamsvc_discrim_test zuz_ace_src_test \
            vx_zuz_e2e_test vxzuz_seams_test vxzuz_eds_test mis_secty_dazi_test mis_secty_lobjmgr_test \
            mis_secty_nc_test nce_test mis_db_xact_test mis_dbaux_test mis_secty_sharedobj_test mis_secty_map_test \
            mis_oamsvc_sched_test ace_src_test mis_db_security_test mis_secty_omnipoint_test mis_secty_alarmsvc_test \
            apptk_core_test; do
  if grep -q "^$prog:" <<<"$targets"; then
    progs+=("$prog")
  fi
done
[ ${#progs[@]} -gt 0 ] || { echo "no asan programs"; exit 0; }
cmake --build build/asan -j "${VX_ASAN_JOBS:-$(nproc)}" --target "${progs[@]}" </dev/null
# The programs run side by side, one per core; each one's output goes to its own log,
# shown whole when it fails.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
run_asan() {
  local s=$SECONDS
  if NLSPATH="$PWD/build/asan/nls/%N" \
     ASAN_OPTIONS="detect_leaks=1 abort_on_error=0 halt_on_error=1" \
     UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
       timeout 1500 "build/asan/bin/$1" --gtest_brief=1 >"$logs/$1.log" 2>&1 </dev/null; then
    echo "asan: $1 passed in $((SECONDS - s)) s"
  else
    touch "$logs/$1.failed"
    echo "ASAN FAILURE in $1:"
    cat "$logs/$1.log"
  fi
}
jobs=${VX_ASAN_RUN_JOBS:-$(nproc)}
for prog in "${progs[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_asan "$prog" &
done
wait
if compgen -G "$logs/*.failed" >/dev/null; then
  exit 1
fi
