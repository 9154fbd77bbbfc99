#!/usr/bin/env bash
# The login tests (the program pmi_login_test, and the stand-in's tests whose names hold
# "Login" in standins_mis_test) in a network namespace of their own whose
# ip_unprivileged_port_start is 0 (unprivileged-ports): every account may bind a reserved
# port there, so that a port proves no root. Run as root (the namespace); elsewhere it says
# so and passes. VX_UNPRIVILEGED_PROGRAMS names other programs (space-separated) whose tests
# run so whole.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build/default}" && pwd)
programs=${VX_UNPRIVILEGED_PROGRAMS:-pmi_login_test}
# The tests of those programs, by name, as ctest lists them.
names=$(ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, re, sys
programs = sys.argv[1].split()
tests = json.load(sys.stdin)["tests"]
def program(t):
    return (t.get("command") or [""])[0].rsplit("/", 1)[-1]
names = [t["name"] for t in tests
         if program(t) in programs or (program(t) == "standins_mis_test" and "Login" in t["name"])]
print("|".join(re.escape(n) for n in names))
' "$programs")
[[ -n $names ]] || { echo "no tests of $programs in $build" >&2; exit 1; }
scripts/unprivileged-ports ctest --test-dir "$build" -R "^($names)\$" --output-on-failure -j "$(nproc)" --timeout 600
