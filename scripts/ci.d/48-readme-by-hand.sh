#!/usr/bin/env bash
# The README's "Running the platform by hand" works as written: the lines between its
# markers run against a fresh temporary folder with the build folder given, within five
# minutes (fifteen seconds or so); every process they started is stopped by its id, the
# folder removed, and the checkout left as it was.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build/default}" && pwd)
tmp=$(mktemp -d)
run=$tmp/run
mkdir "$run"

# The servers the lines started, each by the id it wrote; then the folder.
cleanup() {
    local f pid
    for f in "$run"/*.pid; do
        [[ -e $f ]] || continue
        pid=$(<"$f")
        [[ $pid =~ ^[0-9]+$ ]] || continue
        kill "$pid" 2>/dev/null || continue
        # Bounded: a server that does not end within 10 s is killed.
        timeout 10 tail --pid="$pid" -f /dev/null || kill -KILL "$pid" 2>/dev/null || true
    done
    rm -rf "$tmp"
}
trap cleanup EXIT

checkout_state() {
    git status --porcelain=v1 --untracked-files=all --ignored -- . ':(exclude)build' ':(exclude).cache' \
        ':(exclude)compile_commands.json'
}
before=$(checkout_state)

# The lines between the markers, without the fences of their code block.
awk '/^<!-- by-hand: begin -->$/ { on = 1; next } /^<!-- by-hand: end -->$/ { on = 0 } on && !/^```/' \
    README.md >"$tmp/by-hand.sh"
[[ -s $tmp/by-hand.sh ]] || { echo "README.md holds no lines between the by-hand markers" >&2; exit 1; }

status=0
BUILD=$build RUN=$run timeout 300 bash -eu -o pipefail "$tmp/by-hand.sh" >"$tmp/out" 2>&1 || status=$?
if ((status != 0)); then
    echo "the README's lines for running the platform by hand failed (status $status):" >&2
    grep -v '^skipped \|: failed 6 ' "$tmp/out" >&2 || true
    for f in "$run"/*.err; do
        [[ -e $f ]] && { echo "== ${f##*/}" >&2; tail -20 "$f" >&2; }
    done
    exit 1
fi
grep -q '^vx_demo: delete it ' "$tmp/out" || { echo "vx_demo work printed no steps:" >&2; cat "$tmp/out" >&2; exit 1; }

after=$(checkout_state)
if [[ $before != "$after" ]]; then
    echo "the README's lines changed the checkout:" >&2
    diff <(echo "$before") <(echo "$after") >&2 || true
    exit 1
fi
echo "the README's lines start the platform by hand and vx_demo works on it"
