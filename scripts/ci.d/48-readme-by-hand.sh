#!/usr/bin/env bash
# The README's "Running the platform by hand", "Checking a load" and "Adding a user" work
# as written, on what `make demo` builds: every program the lines name is one of the
# Makefile's DEMO_TARGETS; the lines between their markers run, one block after the other
# in one shell, against a fresh temporary folder with the build folder given, within five
# minutes each (fifteen seconds or so), as the invoking account and, when that is root,
# again as uid 65534 (an ordinary account), where that account reaches the checkout and
# the build. A step that fails fails the run (each block stops at its first failing step
# and names it). Each run must end with vx_demo's steps done, the load checked, bob added
# and reading the system, the stand-in started without an error line and listing vx_zuz
# as logged in by alice, unprivileged; every process it started is stopped by its id, its
# folder removed, and the checkout left as it was.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build/default}" && pwd)
tmp=$(mktemp -d)
chmod 755 "$tmp"

# The servers a run started, each by the id it wrote.
stop_servers() {
    local f pid
    for f in "$1"/*.pid; do
        [[ -e $f ]] || continue
        pid=$(<"$f")
        [[ $pid =~ ^[0-9]+$ ]] || continue
        kill "$pid" 2>/dev/null || continue
        # Bounded: a server that does not end within 10 s is killed.
        timeout 10 tail --pid="$pid" -f /dev/null || kill -KILL "$pid" 2>/dev/null || true
    done
}
cleanup() {
    local run
    for run in "$tmp"/run-*; do [[ -d $run ]] && stop_servers "$run"; done
    rm -rf "$tmp"
}
trap cleanup EXIT

checkout_state() {
    git status --porcelain=v1 --untracked-files=all --ignored -- . ':(exclude)build' ':(exclude).cache' \
        ':(exclude)compile_commands.json'
}
before=$(checkout_state)

# The lines between the markers, without the fences of their code block: the platform's
# start, the check of its loads, then the addition of a user (the same shell, the
# variables of the first).
lines() {
    awk -v m="$1" '$0 == "<!-- " m ": begin -->" { on = 1; next } $0 == "<!-- " m ": end -->" { on = 0 }
        on && !/^```/' README.md
}
parts=(by-hand check-load add-user)
for part in "${parts[@]}"; do
    lines "$part" >"$tmp/$part.sh"
    [[ -s $tmp/$part.sh ]] || { echo "README.md holds no lines between the $part markers" >&2; exit 1; }
done
for part in "${parts[@]}"; do cat "$tmp/$part.sh"; done >"$tmp/lines.sh"
chmod 644 "$tmp/lines.sh"

# Every program the lines run from the build (and the module files they copy) is one that
# `make demo` builds.
demo_targets=" $(sed -e ':a' -e '/\\$/N; s/\\\n//; ta' Makefile | sed -n 's/^DEMO_TARGETS *:= *//p' | tr -s ' \t' ' ') "
[[ $demo_targets != "  " ]] || { echo "the Makefile names no DEMO_TARGETS" >&2; exit 1; }
for used in $(grep -o '\$\(BUILD/bin\|APP_BIN\)/[A-Za-z0-9_]*\|\$BUILD"*/[a-z0-9_]*_asn1' "$tmp/lines.sh" | sed 's,.*/,,' | sort -u); do
    [[ $demo_targets == *" $used "* ]] ||
        { echo "the README's lines use $used, which make demo does not build (DEMO_TARGETS in the Makefile)" >&2; exit 1; }
done

# mis_ask: a command on the stand-in's debug port.
# shellcheck source=../mis-ask.sh
source scripts/mis-ask.sh

# Runs the lines as `label`, with the words before them (setpriv ...) when given.
run_block() {
    local label=$1 run=$tmp/run-$1 status=0 f
    shift
    mkdir "$run"
    (($#)) && chown 65534:65534 "$run"
    BUILD=$build RUN=$run timeout 300 "$@" bash -eu -o pipefail "$tmp/lines.sh" >"$tmp/$label.out" 2>&1 ||
        status=$?
    if ((status != 0)); then
        echo "the README's lines for running the platform by hand failed as $label (status $status):" >&2
        grep -v '^skipped \|: failed 6 ' "$tmp/$label.out" >&2 || true
        for f in "$run"/*.err; do
            [[ -e $f ]] && { echo "== ${f##*/}" >&2; tail -20 "$f" >&2; }
        done
        exit 1
    fi
    grep -q '^vx_demo: delete it ' "$tmp/$label.out" ||
        { echo "vx_demo work printed no steps as $label:" >&2; cat "$tmp/$label.out" >&2; exit 1; }
    grep -q '^no reference left open$' "$tmp/$label.out" ||
        { echo "the load was not checked as $label:" >&2; cat "$tmp/$label.out" >&2; exit 1; }
    # The stand-in started without an error line: what it wrote is warnings only.
    if grep -v ': WARNING: ' "$run/standin.err" >"$tmp/$label.standin-errors"; then
        echo "as $label, the stand-in wrote error lines:" >&2
        cat "$tmp/$label.standin-errors" >&2
        exit 1
    fi
    # The added user's objects were written (four answers "OK"), and bob read the system.
    [[ $(grep -c '^OK$' "$tmp/$label.out") == 4 ]] && grep -q '^vx_demo: read the object .* -> operationalState=enabled' \
        "$tmp/$label.out" || { echo "the user bob was not added as $label:" >&2; cat "$tmp/$label.out" >&2; exit 1; }
    local assoc
    assoc=$(mis_debug=$(sed -n 's/^vx_mis debug port //p' "$run/standin.out") &&
            mis_ask "mis assoc" "application vx_zuz" "application vx_zuz user alice privileged 0") || true
    grep -q 'application vx_zuz user alice privileged 0' <<<"$assoc" ||
        { echo "as $label, the stand-in does not list vx_zuz logged in as alice, unprivileged:" >&2;
          echo "$assoc" >&2; exit 1; }
    stop_servers "$run"
    echo "as $label: $(grep -o 'application vx_zuz user alice privileged 0' <<<"$assoc")"
}

run_block "$(id -un)"
if [[ $(id -u) == 0 ]]; then
    as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/nonexistent)
    if "${as_other[@]}" test -r README.md -a -x "$build/bin/vx_zuz" -a -r "$build/CMakeCache.txt"; then
        run_block uid-65534 "${as_other[@]}"
    else
        echo "uid 65534 cannot reach the checkout or the build: the run as an ordinary account is left out"
    fi
fi

after=$(checkout_state)
if [[ $before != "$after" ]]; then
    echo "the README's lines changed the checkout:" >&2
    diff <(echo "$before") <(echo "$after") >&2 || true
    exit 1
fi
echo "the README's lines start the platform by hand and vx_demo works on it"
