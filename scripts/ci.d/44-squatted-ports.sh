#!/usr/bin/env bash
# The login daemon's, its clients' and the stand-in's tests (the programs pmi_login_test
# and standins_mis_test) where another account holds a UDP socket on 127.0.0.2 at every
# other port of the kernel's range, in a network namespace of their own (squatted-ports):
# a client socket bound to one address finds its port's number taken elsewhere there, and
# a daemon that cannot place a sender answers nothing. Run as root (the namespace and the
# other account); elsewhere it says so and passes. VX_SQUATTED_PROGRAMS names other
# programs (space-separated) whose tests run so.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build/default}" && pwd)
programs=${VX_SQUATTED_PROGRAMS:-pmi_login_test standins_mis_test}
# The tests of those programs, by name, as ctest lists them.
names=$(ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, re, sys
programs = sys.argv[1].split()
tests = json.load(sys.stdin)["tests"]
names = [t["name"] for t in tests
         if any(c.rsplit("/", 1)[-1] in programs for c in t.get("command", [])[:1])]
print("|".join(re.escape(n) for n in names))
' "$programs")
[[ -n $names ]] || { echo "no tests of $programs in $build" >&2; exit 1; }
scripts/squatted-ports ctest --test-dir "$build" -R "^($names)\$" --output-on-failure -j "$(nproc)" --timeout 600
