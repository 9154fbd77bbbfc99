#!/usr/bin/env bash
# Runs chosen test programs again under AddressSanitizer and UndefinedBehaviorSanitizer,
# built with clang in the tree the fuzz targets share (build/asan, the asan preset; the
# servers and test applications the programs start are built alike). The programs are
# chosen for the code that reads outside input (peers, files, documents, other processes'
# messages) and for the servers' end-to-end programs, which run the servers' code with the
# units inside them; a unit that reads nothing from outside runs in the suite only. A
# program that has found a fault under a sanitizer stays ("found:" below).
#
# Each line of the list: the program, the number of processes its cases are split over
# (GoogleTest shards, side by side: the end-to-end cases mostly wait on their servers),
# and why it is here. Only these programs are built, in one build call.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset asan >/dev/null
targets=$(ninja -C build/asan -t targets all </dev/null)
progs=()
shards=()
while read -r prog n _; do
  [ -n "$prog" ] && [ "${prog:0:1}" != "#" ] || continue
  if grep -q "^$prog:" <<<"$targets"; then
    progs+=("$prog")
    shards+=("$n")
  fi
done <<'LIST'
# The servers end to end, longest first. (The database classes' program stays out: under
# the sanitizer it takes 150 to 300 s and waits out its bounds on a loaded machine; its
# auxiliary process's statements are here through mis_dbaux_test, and its code runs in the
# suite.)
mis_enginehost_test          3  engine host, vx_mdr, vx_login and the stand-in: hostile managers and cancelled requests on a real CMIS port; the engine, object methods, high-level and access-control APIs in the test applications it starts
vx_zuz_gmi_e2e_test          1  vx_zuz with the stand-in, vx_mdr and vx_login: the management-information classes
vx_zuz_classes_e2e_test      1  vx_zuz: shared objects, maps and the other classes, killed and started again
vx_zuz_efd_e2e_test          1  vx_zuz: the forwarding discriminators' sends and retries under a faked clock
vx_zuz_e2e_test              1  vx_zuz: start-up, the connection to vx_mis, the event sieves and access control
vx_zuz_nc_e2e_test           1  vx_zuz: the nerve-center classes and engine
vx_zuz_events_e2e_test       1  vx_zuz: event distribution to applications
vx_zuz_alarm_anno_e2e_test   1  vx_zuz: the alarm service and annotations
zuz_ace_e2e_test             1  the access-control engine inside vx_zuz
vx_zuz_requester_e2e_test    1  vx_zuz behind the stand-in: who a request comes from, the relay's secret, pipelined requests
mis_secty_vx_perf_test       1  the performance node over its own CMIS port
standins_mis_test            1  the stand-in: its relay and login, with the programs built alike
mdr_server_test              1  vx_mdr: intake, filtered-out and failed requests, cycle tests on a small stack (came with the fix of the shutdown manager's categories, used before they existed)
# Code that reads outside input.
pmi_stack_test               1  the protocol stack and CMIS port: hostile peers reset connections in the middle of requests
mpa_libvxmpa_st_test         1  the adapter library's CMIS port
pmi_ai_st_test               1  the application association's envelope readers against a scripted server
pmi_login_test               1  hostile packets to a real vx_login (found: a read past a short name)
pmi_ns_test                  1  the name-service client's replies; its handlers run inside other callers' waits
pmi_ns_st_test               1  the name-service client against a scripted name server in another process
mis_meta_test                1  the repository's document readers (GDMO and ASN.1 text)
mis_meta_golden_test         1  the same readers over the reference documents
mis_meta_x721_test           1  the same readers over the standard's own text
mis_bs_store_test            1  the stores' logs read back after crashes and torn writes
mis_bs_dbm_test              1  the page files and overflow runs read back
vxzuz_eds_test               1  the event distribution messages and their readers
mis_secty_lobjmgr_test       1  the action-manager client: hostile frames
mis_dbaux_test               1  the database auxiliary process: statements from its pipe
mis_oam_test                 1  the object model's report builder (found with clang: a report kind that is no kind)
util_util_test               1  the process utilities' signal paths, the exit report's child (came with the same fix)
ace_src_test                 1  the access-control engine's rules files and the relay secret's file
vxnce_lang_test              1  the condition language's lexer, parser and translation of condition texts
mpa_3gpp_test                1  the 3GPP adapter's configuration files and value conversion
datad_test                   1  the data collector's report and data logs read back, the values it formats
apptk_core_test              1  the filter editor's parser and byte stream: partial trees a failed parse leaves, bounded reads
nci_mosi_test                1  the nerve-center library's running requests: request lists, statuses and runtime information from the server, references through callbacks
pmi_core_test                1  the core's queues: an element taken by another thread as soon as it is queued is not looked at again (came with the fix of the pipelined boots' flake)
LIST
[ ${#progs[@]} -gt 0 ] || { echo "no asan programs"; exit 0; }
scripts/timed "asan build" cmake --build build/asan -j "${VX_ASAN_JOBS:-$(nproc)}" --target "${progs[@]}" </dev/null
# The programs (their shards) run side by side, two per core by default since most of
# them wait on sockets and servers; each one's output goes to its own log, shown whole
# when it fails.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# The allocator keeps the ten innermost frames of each allocation and release for its
# reports (30 by default), and does not fill new blocks with a pattern: together 8 to 10 %
# of the servers' time under the sanitizer (the fill and the first touch of its pages, the
# longer stacks' recording). Neither finds a fault: overflows, uses after release and leaks
# are caught as before, and ten frames name the caller.
run_asan() {
  local prog=$1 index=$2 total=$3 s=$SECONDS name=$1
  [ "$total" -le 1 ] || name="$prog shard $((index + 1))/$total"
  if NLSPATH="$PWD/build/asan/nls/%N" \
     ASAN_OPTIONS="detect_leaks=1 abort_on_error=0 halt_on_error=1 malloc_context_size=10 max_malloc_fill_size=0" \
     UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
     GTEST_TOTAL_SHARDS="$total" GTEST_SHARD_INDEX="$index" \
       timeout 1500 "build/asan/bin/$prog" --gtest_brief=1 >"$logs/$prog.$index.log" 2>&1 </dev/null; then
    echo "asan: $name passed in $((SECONDS - s)) s"
  else
    touch "$logs/$prog.$index.failed"
    echo "ASAN FAILURE in $name:"
    cat "$logs/$prog.$index.log"
  fi
}
jobs=${VX_ASAN_RUN_JOBS:-$(( 2 * $(nproc) ))}
for i in "${!progs[@]}"; do
  for ((k = 0; k < shards[i]; ++k)); do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    run_asan "${progs[$i]}" "$k" "${shards[$i]}" &
  done
done
wait
if compgen -G "$logs/*.failed" >/dev/null; then
  exit 1
fi
