#!/usr/bin/env bash
# The README's "Running the platform by hand" (with its lines that restart vx_zuz and
# check the objects again), "Checking a load" and "Adding a user" work as written, on what
# `make demo` builds: every program the lines name is one of the
# Makefile's DEMO_TARGETS; the lines between their markers run, one block after the other
# in one shell, against a fresh temporary folder with the build folder given, within five
# minutes each run (ten seconds or so), twice: in plain bash (no -e, no pipefail, the
# build folder relative to the checkout, as make names it), as a user pastes them, the run
# stopping where that user would, after a block that ended non-zero; and under
# `bash -eu -o pipefail`. Each run is made as the invoking account and, when that is
# root, again as uid 65534 (an ordinary account), where that account reaches the checkout
# and the build. A step that fails fails the run (each block stops at its first failing
# step and names it). Each run must end with vx_demo's steps done, the objects found
# again after vx_zuz's restart, the load checked, bob
# added and reading the system, the stand-in started without an error line and listing
# vx_zuz as logged in by alice, unprivileged. The block of adding a user runs a second
# time with another password, as a user changing bob's password would: bob then has one
# password line, the new password logs him in and the earlier one is refused. Then, on
# the same platform, each step of that block that the rows of fault_rows make fail stops
# it with its own line, which names a file that holds the cause. Every process a run
# started is stopped by its id, its folder removed, and the checkout left as it was.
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
# start, the check of its objects after vx_zuz's restart, the check of its loads, then the
# addition of a user (the same shell, the variables of the first).
lines() {
    awk -v m="$1" '$0 == "<!-- " m ": begin -->" { on = 1; next } $0 == "<!-- " m ": end -->" { on = 0 }
        on && !/^```/' README.md
}
parts=(by-hand check-again check-load add-user)
for part in "${parts[@]}"; do
    lines "$part" >"$tmp/$part.sh"
    [[ -s $tmp/$part.sh ]] || { echo "README.md holds no lines between the $part markers" >&2; exit 1; }
done
# What a user pasting the blocks does between them: goes on only after a block that ended 0.
after_block='status=$?; [ "$status" = 0 ] || { echo "the block above ended $status" >&2; exit "$status"; }'
{
    for part in "${parts[@]}"; do cat "$tmp/$part.sh"; echo "$after_block"; done
    # The user changes bob's password: the block of adding a user again, with another.
    sed "s/'b0b-secret'/'b0b-changed'/" "$tmp/add-user.sh"
    echo "$after_block"
    cat <<'EOF2'
# bob has one password line; his earlier password is refused.
[ "$(grep -c '^bob:' "$RUN/passwd")" = 1 ] || { echo "bob has $(grep -c '^bob:' "$RUN/passwd") password lines" >&2; exit 1; }
OLD_HASH=$(printf '%s\n' 'b0b-secret' | "$BUILD/bin/vx_demo" hash) || exit 1
if "${AS[@]}" env VX_ACCESS_USER="$APP_USER" VX_ACCESS_EUSER=bob VX_ACCESS_HOST="$(hostname)" VX_ACCESS_COOKIE="$OLD_HASH" \
    VX_LOGIN_SERVER_PORT="$LOGIN_PORT" VX_MIS_PORT="$MIS_PORT" "${APP_ENV[@]}" "$APP_BIN/vx_demo" read '/systemId=name:"sys"' \
    >"$RUN/old-password.out" 2>&1; then
    echo "bob's earlier password still logs him in" >&2
    exit 1
fi
grep -q '^Invalid password' "$RUN/old-password.out" ||
    { echo "bob's login with his earlier password failed otherwise than by its password:" >&2; cat "$RUN/old-password.out" >&2; exit 1; }
echo "bob's earlier password is refused: $(grep -m1 '^Invalid password' "$RUN/old-password.out")"
# What the rows of the failing steps take from this shell.
{ declare -p RUN BUILD MIS_PORT LOGIN_PORT AS APP_USER APP_BIN APP_ENV && declare -f failed; } >"$RUN/shell.state"
EOF2
} >"$tmp/lines.sh"
chmod 644 "$tmp/lines.sh" "$tmp/add-user.sh"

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

# The steps of adding a user made to fail, one row each, on the platform of a finished run:
# what the row does in the shell before the block, and the line the block must stop with
# (RUN standing for the run's folder), whose file must hold the cause.
fault_rows=(
    "vx_demo cannot hash the password|mkdir -p \"\$RUN/no-bin/bin\" && BUILD=\$RUN/no-bin|by hand: 1. hashing bob's password failed"
    "vx_ac_test_app is missing|mkdir -p \"\$RUN/no-ac/bin\" && ln -sf \"\$BUILD/bin/vx_demo\" \"\$RUN/no-ac/bin/\" && BUILD=\$RUN/no-ac|by hand: 2. adding bob to the access user list failed; see RUN/ac.err"
    "the stand-in does not answer|MIS_PORT=\$(python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\",0)); print(s.getsockname()[1])')|by hand: 2. adding bob to the access user list failed; see RUN/ac.out"
)
# Runs each row in a shell of the run's kind ($1: its options) with what the run's shell
# held, as the run's account (the words after $1, when given); label and run are those of
# the calling run_block.
run_fault_rows() {
    local opts=$1 row name setup want out status file
    shift
    for row in "${fault_rows[@]}"; do
        IFS='|' read -r name setup want <<<"$row"
        want=${want//RUN/$run}
        out=$tmp/$label.fault.out
        status=0
        # shellcheck disable=SC2086 # the shell's options, one word each
        timeout 60 "$@" bash $opts -c ". \"\$1\" && $setup || exit 99; . \"\$2\"" - "$run/shell.state" "$tmp/add-user.sh" \
            >"$out" 2>&1 || status=$?
        if ((status == 0 || status == 99)) || ! grep -qxF "$want" "$out" || grep -q '^vx_demo: read the object' "$out"; then
            echo "as $label, where $name, the block of adding a user did not stop at its step with \"$want\" (status $status):" >&2
            cat "$out" >&2
            exit 1
        fi
        file=${want##*; see }
        if [[ $file != "$want" && ! -s $file ]]; then
            echo "as $label, where $name, the block names $file, which holds nothing" >&2
            exit 1
        fi
        echo "as $label, where $name: $want"
    done
}

# Runs the lines as `label` in a shell of the kind given (plain: bash as a user pastes into,
# the build folder relative to the checkout, as make names it; strict: bash -eu -o
# pipefail), with the words
# after it (setpriv ...) before them when given.
run_block() {
    local label=$1 kind=$2 run=$tmp/run-$1 status=0 f opts='' build_given=$build
    shift 2
    mkdir "$run"
    (($#)) && chown 65534:65534 "$run"
    if [[ $kind == strict ]]; then
        opts='-eu -o pipefail'
    else
        build_given=${build#"$PWD"/}
    fi
    # shellcheck disable=SC2086 # the shell's options, one word each
    BUILD=$build_given RUN=$run timeout 300 "$@" bash $opts "$tmp/lines.sh" >"$tmp/$label.out" 2>&1 ||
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
    grep -q '^vx_demo: the volatile object is gone .* -> absent$' "$tmp/$label.out" ||
        { echo "vx_demo check did not run after vx_zuz's restart as $label:" >&2; cat "$tmp/$label.out" >&2; exit 1; }
    grep -q '^no reference left open$' "$tmp/$label.out" ||
        { echo "the load was not checked as $label:" >&2; cat "$tmp/$label.out" >&2; exit 1; }
    # The stand-in started without an error line: what it wrote is warnings only.
    if grep -v ': WARNING: ' "$run/standin.err" >"$tmp/$label.standin-errors"; then
        echo "as $label, the stand-in wrote error lines:" >&2
        cat "$tmp/$label.standin-errors" >&2
        exit 1
    fi
    # The added user's objects were written (four answers "OK", none the second time, when
    # they exist), bob read the system with his first password and his second, and the
    # second time his line was replaced.
    [[ $(grep -c '^OK$' "$tmp/$label.out") == 4 ]] &&
        [[ $(grep -c '^vx_demo: read the object .* -> operationalState=enabled' "$tmp/$label.out") == 2 ]] &&
        [[ $(grep -c "^bob's earlier password line in .* is replaced$" "$tmp/$label.out") == 1 ]] ||
        { echo "the user bob was not added, and added again, as $label:" >&2; cat "$tmp/$label.out" >&2; exit 1; }
    local assoc
    assoc=$(mis_debug=$(sed -n 's/^vx_mis debug port //p' "$run/standin.out") &&
            mis_ask "mis assoc" "application vx_zuz" "application vx_zuz user alice privileged 0") || true
    grep -q 'application vx_zuz user alice privileged 0' <<<"$assoc" ||
        { echo "as $label, the stand-in does not list vx_zuz logged in as alice, unprivileged:" >&2;
          echo "$assoc" >&2; exit 1; }
    echo "as $label: $(grep -o 'application vx_zuz user alice privileged 0' <<<"$assoc")"
    grep "^bob's earlier password is refused" "$tmp/$label.out" | sed "s/^/as $label: /"
    run_fault_rows "$opts" "$@"
    stop_servers "$run"
}

run_block "$(id -un)-plain" plain
run_block "$(id -un)-strict" strict
if [[ $(id -u) == 0 ]]; then
    as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/nonexistent)
    if "${as_other[@]}" test -r README.md -a -x "$build/bin/vx_zuz" -a -r "$build/CMakeCache.txt"; then
        run_block uid-65534-plain plain "${as_other[@]}"
        run_block uid-65534-strict strict "${as_other[@]}"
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
echo "the README's lines start the platform by hand and vx_demo works on it, in plain bash and under -eu -o pipefail"
