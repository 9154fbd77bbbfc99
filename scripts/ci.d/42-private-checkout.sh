#!/usr/bin/env bash
# The tests that run programs under another account's uid pass where that account cannot
# reach the checkout: a clone below a folder of mode 0700, as every clone in root's home
# (or a new user's) is. The checkout's top is closed to others (mode 0700) while they run
# over the build just tested, then given its mode back (half a minute or so). Run as root:
# only root's tests take another uid.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
build=$(cd "${1:-build/default}" && pwd)
if [[ $(id -u) != 0 ]]; then
    echo "not root: no test runs a program under another uid"
    exit 0
fi
case $build/ in
    "$top"/*) ;;
    *) echo "the build $build is outside the checkout $top: it is not closed with it" >&2; exit 1 ;;
esac
mode=$(stat -c %a "$top")
trap 'chmod "$mode" "$top"' EXIT
chmod 700 "$top"
# Nobody but root reaches the build now.
if setpriv --reuid=65534 --regid=65534 --clear-groups test -r "$build/CMakeCache.txt"; then
    echo "uid 65534 still reaches $build with $top closed" >&2
    exit 1
fi
tests='AccessControlGrantsTest\.PrivilegeQueriesAgreeAndAGrantedUserConnects|MisEndToEnd\.RealProcesses'
tests+='|apptk_login_world_x_test|jmi_world_test'
n=$(ctest --test-dir "$build" -N -R "$tests" | sed -n 's/^Total Tests: //p')
[[ $n == 4 ]] || { echo "expected 4 tests that run programs under another uid, ctest lists ${n:-none}" >&2; exit 1; }
ctest --test-dir "$build" -R "$tests" --output-on-failure -j 4 --timeout 600
echo "the tests under other uids pass with the checkout closed to others"
